/* SPDX-License-Identifier: MIT */
/*
 * rbfilter_reader.h: the exact-value reader, librbfilter_reader.
 *
 * A pull interface for getting data out of an RBase database: open the database by its data
 * file, list its tables, open a cursor on one table, step it row by row and read each field
 * through a typed getter. Values come out exactly as stored: texts are neither cut into pieces
 * nor trimmed beyond their pad spaces, and decimals keep all 16 digits. The reader reads the
 * file format with the same code as the filter (librbfilter); it is a library of its own and
 * uses none of the filter's exported routines.
 *
 *     rbr_db *db;
 *     if (rbr_open(path, NULL, 0, &db) != RBR_OK) ...
 *     for (i = 0; i < rbr_table_count(db); ++i) { const rbr_table *t = rbr_table_at(db, i); ... }
 *     rbr_cursor *cur;
 *     rbr_cursor_open(db, index, 0, &cur);
 *     while ((status = rbr_step(cur)) == RBR_ROW) { ... rbr_get_text(cur, 0, &text, &n) ... }
 *     if (status != RBR_DONE) ... damaged table ...
 *     rbr_cursor_close(cur);
 *     rbr_close(db);
 *
 * Ownership and lifetimes
 *   - rbr_open makes an rbr_db that the caller owns and gives back with rbr_close. Everything
 *     that rbr_db hands out (rbr_table, rbr_column, rbr_settings, their names) belongs to it and
 *     stays valid, unchanged, until rbr_close.
 *   - rbr_cursor_open makes an rbr_cursor that the caller owns and gives back with
 *     rbr_cursor_close, before rbr_close of its database.
 *   - A pointer that a getter hands out (the bytes of a text) belongs to the cursor and stays
 *     valid until the next rbr_step or rbr_cursor_close of that cursor, whichever comes first.
 *     Texts are not NUL-terminated: use the length.
 *   - Strings passed in (paths) are only read during the call.
 *   - Nothing is allocated per row: a cursor's memory is all taken in rbr_cursor_open (and in
 *     the first rbr_cursor_seek, which keeps the places of the table's rows).
 *
 * Threads
 *   An open rbr_db is never changed after rbr_open returns, so any number of cursors, on one
 *   database or on several, may be used at the same time from different threads, one thread
 *   per cursor at a time. What may not be shared: one rbr_cursor between threads that call into
 *   it at the same time, and rbr_close (or rbr_cursor_close) while another thread still uses the
 *   database (or the cursor). The reader's only global state is the list of its mappings for
 *   its SIGBUS handler (see below), which rbr_open and rbr_close change under a lock; cursors
 *   and getters take no locks.
 *
 * Files that change underneath
 *   The data file is mapped. When it is cut while it is read, a read past its new end does not
 *   end the process with SIGBUS: the reader's SIGBUS handler (installed at the first open that
 *   maps a file, handing any other SIGBUS on to the handler that was there before) puts zero
 *   pages in place of the lost ones, and from then on rbr_step of every cursor on the database
 *   returns RBR_CHANGED. The row being read when the file was cut may have read zeros for its
 *   fields past the new end: a caller that gets RBR_CHANGED throws away what it read. A file
 *   read into memory (RBR_OPEN_NO_MAP, or a system without mapping) is never reached by a
 *   later change; one that shrinks while it is being read in gives RBR_CHANGED from rbr_open.
 *   A file replaced by rename is no change: the database keeps the file it opened. On Windows a
 *   mapped file cannot be cut at all.
 *
 * Damaged files
 *   No input makes the reader crash, hang or read outside the files. A table whose record chain
 *   leaves the data file or comes back on itself, or whose fields lie outside the file, ends
 *   with rbr_step returning RBR_DAMAGED (never with RBR_DONE); a text whose stored place lies
 *   outside the file gives RBR_DAMAGED from its getter. A table whose chain goes on past its
 *   stored record count delivers the counted rows and is then flagged: rbr_cursor_count_short.
 *   The same holds with every recovery flag (below), whatever the chains and the scan meet.
 *
 * This header compiles as C99 and as C++.
 */
#ifndef RBFILTER_READER_H
#define RBFILTER_READER_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#define RBR_API
#elif defined(__GNUC__)
#define RBR_API __attribute__((visibility("default")))
#else
#define RBR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------ status codes */

/* Every routine that can fail returns one of these; rbr_status_text gives its message. */
typedef enum rbr_status {
    RBR_OK = 0,
    RBR_ROW = 1,     /* rbr_step: a row is ready for the getters */
    RBR_DONE = 2,    /* rbr_step: the table's rows are all delivered */
    RBR_MISUSE = 10, /* a null pointer, an index out of range, a call out of order */
    RBR_NO_MEMORY = 11,
    RBR_DATA_NOT_OPENED = 20,  /* the data file cannot be opened (errno / GetLastError kept) */
    RBR_BAD_NAME = 21,         /* the data file's name has no '2' at the fifth place from the end */
    RBR_SCHEMA_NOT_FOUND = 22, /* no schema file beside the data file */
    RBR_SCHEMA_AMBIGUOUS = 23, /* two names match the schema file's without regard to case */
    RBR_SCHEMA_NOT_OPENED = 24, /* the schema file exists but cannot be opened */
    RBR_NO_TABLES = 25,         /* the catalog cannot be read or lists no user table */
    RBR_TOO_LARGE = 26,         /* the data file cannot be mapped or read into memory */
    RBR_DAMAGED = 30,           /* the table's chain or a field leaves the data file, or loops */
    RBR_CHANGED = 31,           /* the data file changed (was cut) while it was read */
    RBR_NO_ROW = 32,            /* rbr_cursor_seek: no row of the cursor lies at that position */
    RBR_NULL = 40,              /* getter: the field is null; nothing is written */
    RBR_TYPE_MISMATCH = 41,     /* getter: the column is of another type; nothing is written */
    RBR_BAD_VALUE = 42,         /* getter: the stored form is not a value (a damaged decimal) */
    RBR_BUFFER_SMALL = 43,      /* rbr_get_decimal_text: the buffer cannot hold the text */
    RBR_NOT_DECODED = 44        /* getter: the row is a dead record whose fields are not decoded */
} rbr_status;

/* The message for a status, a static English string; "unknown status" for any other value. */
RBR_API const char *rbr_status_text(int status);

/* ------------------------------------------------------------ the catalog */

/* Column types, as the catalog stores them. A type word outside these is read as RBR_TEXT. */
typedef enum rbr_type {
    RBR_INTEGER = 1, /* 32-bit signed integer */
    RBR_REAL = 2,    /* 32-bit float */
    RBR_TEXT = 3,    /* fixed text, stored in the record, padded with spaces */
    RBR_DATE = 4,    /* a day number */
    RBR_TIME = 5,    /* seconds since midnight, 0 to 86400 */
    RBR_DECIMAL = 6, /* 16 decimal digits and a sign */
    RBR_DOUBLE = 7,  /* 64-bit float */
    RBR_VARTEXT = 8  /* variable text, stored elsewhere in the data file */
} rbr_type;

/* The type's name in lower case ("integer", "real", "text", "date", "time", "decimal",
 * "double", "vartext"), a static string; "text" for any other value, as the catalog reads it. */
RBR_API const char *rbr_type_name(int type);

typedef struct rbr_column {
    const char *name;        /* the stored name, NUL-terminated, pad spaces removed */
    const char *stored_name; /* the 8 stored bytes up to a NUL, pad spaces kept */
    int type;                /* an rbr_type */
    int type_word;           /* the type word as the catalog gives it: negative for a negated type,
                                RBR_TEXT for a word outside the eight types */
    int width;               /* the width the catalog gives: for RBR_TEXT the stored length rounded
                                up to even (15 for a column whose type word is not one of the eight) */
    int stored_size; /* bytes the field takes in the record: 4 or 8; RBR_TEXT width, at least 4 */
} rbr_column;

/* The most columns a table has: an array of this many rbr_value holds any row. */
enum { RBR_MAX_COLUMNS = 200 };

typedef struct rbr_table {
    const char *name;        /* the stored name, NUL-terminated, pad spaces removed */
    const char *stored_name; /* the 8 stored bytes up to a NUL, pad spaces kept */
    uint32_t record_count;   /* the stored record count (0 to 65534) */
    int column_count;        /* 0 to RBR_MAX_COLUMNS */
    const rbr_column *columns;
    int catalog_index; /* the entry's index in the catalog's table directory */
} rbr_table;

/* The database's display settings, from the schema file. */
typedef struct rbr_settings {
    const char *date_format; /* e.g. "MM/DD/YYYY", trailing spaces removed */
    const char *time_format; /* e.g. "HH:MM:SS", trailing spaces removed */
    uint32_t date_flags;     /* the date flags the filter derives from the format */
    uint32_t date_order;     /* the three date order codes, as the filter packs them */
    int decimal_setting;     /* the decimal setting byte */
} rbr_settings;

/* ------------------------------------------------------------ databases */

typedef struct rbr_db rbr_db;
typedef struct rbr_cursor rbr_cursor;

/* rbr_open flags. */
enum {
    RBR_OPEN_NO_MAP = 1 /* read the data file into memory instead of mapping it */
};

/*
 * Opens a database by its data file, whose name has '2' as its fifth character from the end.
 * schema_path, when not NULL, names the schema file outright; otherwise it is the file beside
 * the data file whose name has '1' in that place: that exact name, or else the one entry of the
 * directory whose name matches it without regard to ASCII case (RBR_SCHEMA_AMBIGUOUS when two
 * do). The data file is mapped into memory where the system allows it, else read into memory.
 *
 * On RBR_OK *db is the open database. On any other status but RBR_MISUSE and RBR_NO_MEMORY, *db
 * is a handle that holds only the failure: rbr_errmsg and rbr_errno tell what went wrong, and
 * rbr_close gives it back; it lists no table (rbr_table_count 0, rbr_db_settings NULL, cursors
 * refused with RBR_MISUSE). Otherwise *db is NULL.
 */
RBR_API int rbr_open(const char *data_path, const char *schema_path, unsigned flags, rbr_db **db);

/* Gives back a database and everything it handed out. NULL is accepted and does nothing. */
RBR_API void rbr_close(rbr_db *db);

/* The message of the last failure of rbr_open, naming the file concerned ("" after RBR_OK);
 * valid until rbr_close. */
RBR_API const char *rbr_errmsg(const rbr_db *db);
/* The system's error number (errno, or GetLastError on Windows) of a failed open of a file,
 * else 0. A data or schema file that is not a regular file (a FIFO, a device, a socket) is
 * refused without waiting on it, with ENODEV: its open neither blocks nor reads from it. */
RBR_API int rbr_errno(const rbr_db *db);

/* The schema file that rbr_open read, as it was found or named; after RBR_SCHEMA_NOT_FOUND the
 * name it looked for beside the data file, and after RBR_NO_TABLES the file it read. Valid until
 * rbr_close. */
RBR_API const char *rbr_schema_path(const rbr_db *db);
/* The data file's size in bytes. Positions in the file are 32-bit: only the first 4 GiB less
 * one byte of a larger file can be reached, and rbr_data_truncated is then 1. */
RBR_API uint64_t rbr_data_size(const rbr_db *db);
RBR_API int rbr_data_truncated(const rbr_db *db);
/* Gives the pages of a mapped data file back from this process's resident memory: they are read
 * in again (from the system's file cache) when next touched, so every value, text pointer and
 * cursor stays valid. For a program that reads a database's tables one after another and keeps
 * what it made of each, whose resident size would otherwise hold every page read so far. A data
 * file read into memory (RBR_OPEN_NO_MAP), or mapped where the system offers no such call, is
 * kept as it is. NULL is accepted and does nothing. */
RBR_API void rbr_data_release(rbr_db *db);

RBR_API const rbr_settings *rbr_db_settings(const rbr_db *db);

/* The scale that decimals are shown with unless the user says otherwise: the database's decimal
 * setting when it is 0 to 16 (the number of digits after the point), else 0. *in_range (when not
 * NULL) gets 1 when the setting is 0 to 16, 0 when it is outside (the scale is then 0, and a face
 * should say that the setting was not used). A failed open gives 0 and *in_range 0. */
RBR_API int rbr_db_decimal_scale(const rbr_db *db, int *in_range);

/* The user tables in catalog order (the catalog's own tables and hidden ones are left out). */
RBR_API int rbr_table_count(const rbr_db *db);
/* Table index 0 to rbr_table_count - 1; NULL for any other index. */
RBR_API const rbr_table *rbr_table_at(const rbr_db *db, int index);
/* The index of the first table whose stored name, pad spaces removed, equals name byte for
 * byte; -1 when none does. */
RBR_API int rbr_table_find(const rbr_db *db, const char *name);

/* ------------------------------------------------------------ cursors */

/* rbr_cursor_open flags. */
enum {
    RBR_KEEP_PAD = 1, /* RBR_TEXT values keep their trailing pad spaces: all the stored bytes */
    /* Recovery: rows that a plain cursor does not deliver, each marked by rbr_cursor_state. */
    RBR_PAST_COUNT = 2, /* live records on the chain after the stored count */
    RBR_DELETED = 4,    /* dead records met on the chain (header length 0 or below) */
    RBR_SALVAGE = 8,    /* after the chain's rows, records of the table that no chain reaches */
    RBR_RECOVER_ALL = RBR_PAST_COUNT | RBR_DELETED | RBR_SALVAGE
};

/*
 * Recovery. Without a recovery flag a cursor delivers the table's live records up to its stored
 * count, as above. With one or more, it delivers those same rows, in the same order (the repeats
 * of a chain that loops included), and more:
 *   - RBR_PAST_COUNT: once the count is reached, the chain is followed on to its end (a link of
 *     0, a header not wholly in the file, a record whose fields run past the file's end, or a
 *     header met before) and every live record on it is a row of state RBR_STATE_PAST_COUNT.
 *   - RBR_DELETED: every dead record met on the chain, within the count and, followed to its
 *     end as above, after it, is a row of state RBR_STATE_DELETED, decoded with the table's
 *     columns; or of state RBR_STATE_DEAD_UNREAD when its place holds no whole record of the
 *     table (its fields run past the file's end or over a header, record or text that a chain
 *     reaches, or a variable text of it lies outside the file or over those): every getter then
 *     returns RBR_NOT_DECODED. A dead record is delivered once however often a looping chain
 *     meets it; what a link of 0 leads to before the next live record is not delivered.
 *   - RBR_SALVAGE: after the chain's rows, the records of the data file that no chain reaches
 *     and whose header and every field fit this table's layout, in file order, each of state
 *     RBR_STATE_SALVAGED. A record that fits several tables' layouts goes to one only when its
 *     link leads into that table's chain alone, or else when that table alone lacks records
 *     (its chain reaches fewer live records than its stored count); docs/reader.md gives the
 *     whole rule.
 * rbr_step gives RBR_DONE or RBR_DAMAGED after the last row, as the plain cursor does (RBR_DAMAGED
 * also after salvaged rows: the chain is still broken); rbr_cursor_count_short is set as without
 * the flags; rbr_cursor_row counts every row. The work is done in rbr_cursor_open: a walk of the
 * table's chain; with RBR_DELETED or RBR_SALVAGE, of every table's chain; with RBR_SALVAGE, a
 * scan of the whole data file. It keeps the rows' places (8 bytes a row) and, while it works,
 * the headers the chains reach; RBR_NO_MEMORY when that memory cannot be had.
 */
typedef enum rbr_row_state {
    RBR_STATE_LIVE = 0,       /* a live record within the stored count */
    RBR_STATE_PAST_COUNT = 1, /* a live record on the chain after the stored count */
    RBR_STATE_DELETED = 2,    /* a dead record on the chain, decoded */
    RBR_STATE_SALVAGED = 3,   /* a record that no chain reaches, found by the scan */
    RBR_STATE_DEAD_UNREAD = 4 /* a dead record on the chain whose fields cannot be decoded */
} rbr_row_state;

/* The state's name ("live", "past_count", "deleted", "salvaged", "dead_unread"), a static
 * string; "" for any other value. */
RBR_API const char *rbr_state_name(int state);

/* Opens a cursor before the first row of table `index`. */
RBR_API int rbr_cursor_open(rbr_db *db, int index, unsigned flags, rbr_cursor **cursor);
/* Gives back a cursor. NULL is accepted and does nothing. */
RBR_API void rbr_cursor_close(rbr_cursor *cursor);
/* Puts the cursor back before the first row. */
RBR_API int rbr_cursor_reset(rbr_cursor *cursor);

/*
 * Moves to the next row: RBR_ROW when there is one; RBR_DONE when the table's stored record
 * count of rows has been delivered; RBR_DAMAGED when the chain ends before that (it leaves the
 * data file or comes back on itself) or the row's fields run past the end of the file;
 * RBR_CHANGED once the mapped data file has been found cut (see above). After RBR_DONE,
 * RBR_DAMAGED or RBR_CHANGED every further step gives the same status again.
 */
RBR_API int rbr_step(rbr_cursor *cursor);

/*
 * Makes the row whose fields lie at `position` (as rbr_cursor_position gives it) the current
 * row, without stepping the rows before it: RBR_ROW when one of the rows that the cursor
 * delivers lies there; RBR_NO_ROW when none does (a position inside a record, one of another
 * table, a dead record that the cursor's flags leave out); RBR_DAMAGED when the table's chain
 * breaks before the position is reached or the record's fields run past the file's end;
 * RBR_CHANGED as rbr_step. A position is only ever taken for a row of the table's own rows:
 * the chain (and, with recovery flags, what they add) decides, not the bytes found there.
 * rbr_cursor_row and rbr_cursor_state then tell the row as rbr_step would have, and rbr_step
 * goes on with the row after it (the first of repeated positions, with a looping chain under
 * RBR_DELETED or RBR_PAST_COUNT). The first call walks the table's chain once (a recovery
 * cursor uses the rows found in rbr_cursor_open) and keeps the rows' places, 12 bytes a row, for
 * the cursor's later calls, which each take a binary search: RBR_NO_MEMORY when that memory
 * cannot be had. Any other status leaves the cursor before its first row.
 */
RBR_API int rbr_cursor_seek(rbr_cursor *cursor, uint32_t position);

/* Rows delivered so far: the current row's number, counted from 1. */
RBR_API uint32_t rbr_cursor_row(const rbr_cursor *cursor);
/* The data-file position of the current row's fields (byte 10 of its record), 0 before the
 * first row. */
RBR_API uint32_t rbr_cursor_position(const rbr_cursor *cursor);
/* The current row's rbr_row_state; -1 when no row is current. */
RBR_API int rbr_cursor_state(const rbr_cursor *cursor);
/* 1 once rbr_step has given RBR_DONE and the table's chain goes on past its stored record
 * count with further live records: the stored count is short, and rows are missing from the
 * cursor. 0 otherwise; a link of 0, or one that leaves the file or comes back, ends the chain. */
RBR_API int rbr_cursor_count_short(const rbr_cursor *cursor);

/* ------------------------------------------------------------ getters */

/*
 * Each getter reads column `column` (0 to column_count - 1) of the current row. It returns
 * RBR_OK and writes the value; RBR_NULL for a null field; RBR_TYPE_MISMATCH when the column is
 * of another type; RBR_MISUSE for a bad column or when no row is current; RBR_NOT_DECODED on a
 * row of state RBR_STATE_DEAD_UNREAD. Only RBR_OK writes anything.
 */

/* 1 when the field is null, 0 when it holds a value (RBR_VARTEXT is never null), 0 on misuse. */
RBR_API int rbr_is_null(const rbr_cursor *cursor, int column);

RBR_API int rbr_get_integer(const rbr_cursor *cursor, int column, int32_t *value);
RBR_API int rbr_get_real(const rbr_cursor *cursor, int column, float *value);
RBR_API int rbr_get_double(const rbr_cursor *cursor, int column, double *value);

/* RBR_DATE: the stored day number (a Julian day number: 2440588 is 1970-01-01). */
RBR_API int rbr_get_date(const rbr_cursor *cursor, int column, int32_t *day_number);
/* RBR_DATE as a date of the proleptic Gregorian calendar (year 0 is 1 BC). */
RBR_API int rbr_get_date_ymd(const rbr_cursor *cursor, int column, int32_t *year, int *month,
                             int *day);
/* RBR_TIME: seconds since midnight, 0 to 86400. */
RBR_API int rbr_get_time(const rbr_cursor *cursor, int column, uint32_t *seconds);

/* A decimal: its sign and all 16 digits, most significant first, each 0 to 9. */
typedef struct rbr_decimal {
    int negative; /* 1 for a value below zero */
    uint8_t digits[16];
} rbr_decimal;

/* RBR_BAD_VALUE for stored words that make no decimal (a damaged field). */
RBR_API int rbr_get_decimal(const rbr_cursor *cursor, int column, rbr_decimal *value);
/* The decimal's 16 digits as one whole number, negative for a value below zero: the value in
 * units of its last digit (12.34 shown with scale 2 is 1234), below 10^16 in magnitude.
 * RBR_BAD_VALUE as rbr_get_decimal. For a program that takes numbers: no text is made. */
RBR_API int rbr_get_decimal_units(const rbr_cursor *cursor, int column, int64_t *units);
/*
 * The decimal as text, NUL-terminated, into buffer: "-" for a negative value, the digits
 * without leading zeros, and with scale 1 to 16 a point that many digits from the right and at
 * least one digit before it ("-12.34", "0.05", "0"). *length (when not NULL) gets the text's
 * length without the NUL. RBR_BUFFER_SMALL when size cannot hold the text and its NUL (at most
 * 20 bytes with the NUL are needed); RBR_MISUSE for a scale outside 0 to 16.
 */
RBR_API int rbr_get_decimal_text(const rbr_cursor *cursor, int column, int scale, char *buffer,
                                 size_t size, size_t *length);
/* The text rbr_get_decimal_text writes, made from a decimal's units (as rbr_get_decimal_units
 * and rbr_get_row give them) with no cursor: for a program that holds the units and wants the
 * text too. RBR_MISUSE for a scale outside 0 to 16, no buffer, or units of 10^16 or more in
 * magnitude (no stored decimal holds them); RBR_BUFFER_SMALL as rbr_get_decimal_text. */
RBR_API int rbr_decimal_units_text(int64_t units, int scale, char *buffer, size_t size,
                                   size_t *length);

/*
 * RBR_TEXT and RBR_VARTEXT: the text's bytes, exactly as stored, in the database's own encoding.
 * RBR_TEXT: the stored bytes less their trailing spaces (all of them with RBR_KEEP_PAD); a field
 * of only spaces is the empty text. RBR_VARTEXT: every stored byte, trailing spaces included; a
 * stored length of 4 gives the four bytes as they are, or the empty text when the first is 0xFF;
 * a stored length of 0 or less is the empty text. RBR_DAMAGED when the text lies outside the
 * data file. *bytes is valid until the next rbr_step; it is not NUL-terminated.
 */
RBR_API int rbr_get_text(const rbr_cursor *cursor, int column, const char **bytes, size_t *length);

/* Any column: the field's stored bytes in the record (for RBR_VARTEXT its 4-byte descriptor),
 * null or not. Valid until the next rbr_step. */
RBR_API int rbr_get_stored(const rbr_cursor *cursor, int column, const uint8_t **bytes,
                           size_t *length);

/* ------------------------------------------------------------ whole rows */

/*
 * One field of a row, as rbr_get_row fills it. status is what the column's getter returns for
 * the field: RBR_OK with the value in the member of the column's type; RBR_NULL for a null field;
 * RBR_DAMAGED for a text that lies outside the data file; RBR_BAD_VALUE for a damaged decimal;
 * RBR_NOT_DECODED on a row of state RBR_STATE_DEAD_UNREAD. With any status but RBR_OK the value's
 * eight bytes and length are 0; a value of fewer than eight bytes leaves the rest of them 0.
 *
 *   RBR_INTEGER  integer     as rbr_get_integer
 *   RBR_REAL     real        as rbr_get_real
 *   RBR_DOUBLE   real64      as rbr_get_double
 *   RBR_DATE     day_number  as rbr_get_date
 *   RBR_TIME     seconds     as rbr_get_time
 *   RBR_DECIMAL  units       as rbr_get_decimal_units
 *   RBR_TEXT, RBR_VARTEXT    bytes and length, as rbr_get_text (valid until the next rbr_step)
 *
 * The layout is fixed, 16 bytes on every system: the value at 0, length at 8, status at 12,
 * type at 14.
 */
typedef struct rbr_value {
    union {
        int32_t integer;
        float real;
        double real64;
        int32_t day_number;
        uint32_t seconds;
        int64_t units;
        const char *bytes;
        uint64_t word; /* all eight bytes: 0 unless status is RBR_OK */
    } v;
    uint32_t length; /* of a text, else 0 */
    int16_t status;  /* an rbr_status */
    int16_t type;    /* the column's rbr_type, as rbr_column gives it */
} rbr_value;

/* The layout checks of rbr_value. C++ and C11 have static assertions; C99 gets the same check
 * from an array whose size is -1 when the condition fails. */
#if defined(__cplusplus)
#define RBR_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define RBR_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define RBR_STATIC_ASSERT(cond, msg) extern char rbr_layout_check[(cond) ? 1 : -1]
#endif
RBR_STATIC_ASSERT(sizeof(rbr_value) == 16, "rbr_value is 16 bytes");
RBR_STATIC_ASSERT(offsetof(rbr_value, v) == 0 && sizeof(((rbr_value *)0)->v) == 8,
                  "the value's 8 bytes at 0");
RBR_STATIC_ASSERT(offsetof(rbr_value, length) == 8, "length at 8");
RBR_STATIC_ASSERT(offsetof(rbr_value, status) == 12, "status at 12");
RBR_STATIC_ASSERT(offsetof(rbr_value, type) == 14, "type at 14");

/*
 * Reads the first `count` fields of the current row (0 to the table's column_count) into
 * values[0] to values[count - 1], each with the value and status its column's getter gives.
 * Returns RBR_OK when every field's status is RBR_OK or RBR_NULL; else the status of the first
 * field that has another (RBR_DAMAGED, RBR_BAD_VALUE, RBR_NOT_DECODED), every field filled all
 * the same. RBR_MISUSE, writing nothing, for a count out of range, a null values with a count
 * above 0, or no current row. For a program that takes every field of every row: one call a row
 * in place of one a field.
 */
RBR_API int rbr_get_row(const rbr_cursor *cursor, rbr_value *values, int count);

#ifdef __cplusplus
}
#endif

#endif
