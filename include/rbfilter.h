/* SPDX-License-Identifier: MIT */
/*
 * rbfilter.h -- the interface between the RBase stream filter and its host engine.
 *
 * The host engine loads the filter, asks FxGetRtns for the routine table, and drives one
 * database (a data file plus its companion schema file) through a ProcData block:
 *
 *   FxAllocProc -> FxLocalUp -> FxSetSoRtn / FxSetUser -> FxStreamOpen ->
 *   FxStreamSection -> FxStreamRead ... (BREAK_SECTION: FxStreamSection again) ... BREAK_EOF ->
 *   FxStreamClose -> FxLocalDown -> FxFreeProc
 *
 * The filter answers through the host's callbacks (SO routines, ids 1 to 107) and through the
 * records declared here. Every routine uses the platform's default C calling convention (cdecl on
 * 32-bit x86), so the default routine FxDoSpecial may stand in any SO slot.
 *
 * Every record below is a byte contract: sizes and offsets are fixed and checked at compile time
 * (see the end of this file). Numbers in them are little-endian. Records that hold pointers
 * (HostFile, RelatedOpenRequest) have the documented offsets on 32-bit builds and widen only their
 * pointers on 64-bit ones.
 *
 * This header compiles as C99 and as C++. rbfilter_version.h, which the build generates beside
 * it, gives RBFILTER_VERSION_MAJOR, _MINOR, _PATCH and RBFILTER_VERSION_STRING.
 */
#ifndef RBFILTER_H
#define RBFILTER_H

#include <stddef.h>
#include <stdint.h>

#include "rbfilter_version.h"

#if defined(_WIN32)
#define RBF_CALL __cdecl
#else
#define RBF_CALL
#endif

#if defined(_WIN32)
#define RBF_API
#elif defined(__GNUC__)
#define RBF_API __attribute__((visibility("default")))
#else
#define RBF_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------- constants */

/* SO routine ids: the slots the filter calls. The host may store routines for any id 1..107. */
enum {
    RTN_FIRST = 1,
    RTN_BREAK = 5,         /* (code, position, user1, user2) -> stop code in the low 16 bits */
    RTN_FIELD = 9,         /* (value or NULL, user1, user2) */
    RTN_TEXT = 10,         /* (first piece or NULL, length, more, user1, user2) */
    RTN_TEXT_MORE = 11,    /* (further piece, length, more, user1, user2) */
    RTN_FIELDS_BEGIN = 13, /* (user1, user2) */
    RTN_FIELD_DEF = 15,    /* (FieldDef*, user1, user2) */
    RTN_FIELDS_END = 17,   /* (user1, user2) */
    RTN_SECTION_TYPE = 18, /* (RBF_SECTION_TYPE, 0, 0, user1, user2) */
    RTN_SECTION_NAME = 19, /* (table name, user1, user2) */
    RTN_SLOT99 = 99,       /* (RBF_SLOT99_ARG1, RBF_SLOT99_ARG2, 0, 0, user1, user2) */
    RTN_LAST = 107,
    RTN_COUNT = 107
};

/* Break codes: the first argument of RTN_BREAK. */
enum {
    BREAK_EOF = 2,     /* no further table; position 0 */
    BREAK_SECTION = 3, /* the next table is loaded; position 0 */
    BREAK_RECORD = 5   /* one record delivered; position of its fields */
};

/* Column types: the absolute value of a column's stored type word. */
enum {
    COL_INTEGER = 1,
    COL_REAL = 2,
    COL_TEXT = 3,
    COL_DATE = 4,
    COL_TIME = 5,
    COL_DECIMAL = 6,
    COL_DOUBLE = 7,
    COL_VARTEXT = 8
};

/* Open kinds: the second argument of HostFile.Open. */
enum {
    OPEN_PATH = 1,   /* request: the file name, NUL-terminated */
    OPEN_RELATED = 9 /* request: a RelatedOpenRequest */
};

/* The two file types the filter reads. */
enum {
    FILE_TYPE_RBASE = 1210,     /* "RBase " */
    FILE_TYPE_RBASE_5000 = 1211 /* "RBase 5000" */
};

/* Results of FxStreamOpen. */
enum {
    STREAM_OPEN_OK = 0,
    STREAM_OPEN_REFUSED = -2,  /* file type, name or the schema file's contents refused */
    STREAM_OPEN_NO_SCHEMA = -5 /* the schema file could not be opened */
};

/* Results of FxStreamSeek. */
enum {
    STREAM_SEEK_OK = 0,
    STREAM_SEEK_NO_TABLE = 1 /* the table definition could not be restored; the stream stays */
};

/* FieldDef.typeCode, by column type. */
enum {
    FIELD_TYPE_INTEGER = 0, /* COL_INTEGER, and COL_DATE with formatCode FIELD_FORMAT_DATE */
    FIELD_TYPE_TIME = 1,
    FIELD_TYPE_REAL = 2,
    FIELD_TYPE_DOUBLE = 4,
    FIELD_TYPE_DECIMAL = 8,
    FIELD_TYPE_OTHER = 10, /* a type outside 1..8, met only in a SectionData given back */
    FIELD_TYPE_TEXT = 12   /* COL_TEXT and COL_VARTEXT */
};

/* FieldDef.formatCode. Text columns keep the previous column's formatCode, formatFlags and
 * formatOptions; real and double columns keep its formatOptions. */
enum {
    FIELD_FORMAT_NONE = 0, /* integer, real, double */
    FIELD_FORMAT_DECIMAL = 1,
    FIELD_FORMAT_DATE = 6,
    FIELD_FORMAT_TIME = 7
};

/* FieldDef.formatFlags of a COL_DATE column: the parts of the database's date format. */
enum {
    DATE_FLAG_SEP_SLASH = 0x100,     /* the separator is '/' */
    DATE_FLAG_SEP_DASH = 0x200,      /* '-' */
    DATE_FLAG_SEP_DOT = 0x400,       /* '.' */
    DATE_FLAG_SEP_SPACE = 0x800,     /* ' ' */
    DATE_FLAG_MONTH_NAME = 0x2000,   /* three or more 'M' */
    DATE_FLAG_MONTH_NUMBER = 0x4000, /* one or two 'M' */
    DATE_FLAG_LONG_YEAR = 0x8000,    /* four or more 'Y' */
    DATE_FLAG_SHORT_YEAR = 0x10000,  /* one to three 'Y' */
    DATE_FLAG_DAY = 0x200000         /* at least one 'D' */
};

/* FieldDef.formatOptions of a COL_DATE column: the database's three date codes (1 to 3, 0 for
 * none), two bits each: (options >> DATE_CODE_FIRST_SHIFT) & DATE_CODE_MASK is the first. */
enum {
    DATE_CODE_SECOND_SHIFT = 3,
    DATE_CODE_FIRST_SHIFT = 6,
    DATE_CODE_THIRD_SHIFT = 9,
    DATE_CODE_MASK = 3
};

/* Fixed by the format: formatFlags and formatOptions of a COL_TIME column. */
#define FIELD_TIME_FLAGS 0x40000u
#define FIELD_TIME_OPTIONS 0x1000u
/* Fixed by the format: formatFlags of a COL_DECIMAL column (its formatOptions is the
 * database's decimal setting). */
#define FIELD_DECIMAL_FLAGS 8u

/* FieldDef.classCode. */
enum {
    FIELD_CLASS_TEXT = 1, /* the value arrives as text pieces (RTN_TEXT, RTN_TEXT_MORE) */
    FIELD_CLASS_VALUE = 2 /* the value arrives through RTN_FIELD */
};

/* Items of FxGetInfo. */
enum {
    INFO_POSITION_DATA_SIZE = 1, /* u16 RBF_POSITION_DATA_SIZE */
    INFO_PRIVATE_SIZE = 2,       /* u16 RBF_PRIVATE_SIZE */
    INFO_ITEM3 = 3,              /* u16 RBF_INFO_ITEM3_VALUE */
    INFO_ITEM4 = 4,              /* u16 RBF_INFO_ITEM4_VALUE */
    INFO_FILE_TYPES_SIZE = 5,    /* u16 RBF_FILE_TYPES_SIZE */
    INFO_FILE_TYPE_COUNT = 6,    /* u16 2, the filled entries of the file-type table */
    INFO_FILE_TYPE_IDS = 7,      /* two u16: FILE_TYPE_RBASE, FILE_TYPE_RBASE_5000 */
    INFO_BUILD_DATE = 8,         /* RBF_BUILD_DATE with its NUL, 12 bytes */
    INFO_BUILD_TIME = 9,         /* RBF_BUILD_TIME with its NUL, 9 bytes */
    INFO_ITEM10 = 10,            /* u16 0 */
    INFO_SECTION_DATA_SIZE = 11, /* u16 RBF_SECTION_DATA_SIZE */
    INFO_MARKER = 12,            /* u32 RBF_GET_INFO_MARKER */
    INFO_ITEM13 = 13             /* u32 0 */
};

/* Lengths and fixed values. Each is fixed by the format: hosts depend on them as they are. */
#define RBF_POSITION_DATA_SIZE 28  /* PositionData, the block of FxGetData and FxSetData */
#define RBF_SECTION_DATA_SIZE 2812 /* SectionData, the block of FxGet/SetSectionData */
#define RBF_PRIVATE_SIZE 4264      /* ProcData's private part, PositionData and SectionData first */
#define RBF_FILE_TYPES_SIZE 440    /* the filter's file-type table: ten 44-byte FileTypeEntry */
#define RBF_MAX_COLUMNS 200        /* ColumnEntry records in SectionData */
#define RBF_TEXT_PIECE_MAX 128     /* bytes of one text piece at the most */
#define RBF_TEXT_WIDTH_MIN 8       /* a COL_TEXT column's FieldDef width is kept within 8..40 */
#define RBF_TEXT_WIDTH_MAX 40
#define RBF_INFO_ITEM3_VALUE 126        /* FxGetInfo item 3; its use is the host's */
#define RBF_INFO_ITEM4_VALUE 400        /* FxGetInfo item 4; its use is the host's */
#define RBF_GET_INFO_MARKER 0x52424631u /* FxGetInfo item 12: "1FBR" in memory */
#define RBF_BUILD_DATE "Jun 30 1998"    /* the build stamp of FxGetInfo items 8 and 9 */
#define RBF_BUILD_TIME "12:01:06"
#define RBF_FILE_INFO_MARKER 122       /* FileInfo.marker, and FileTypeEntry.kind of both types */
#define RBF_FILE_INFO_VERSION 0x10100u /* FileInfo.version */
#define RBF_SECTION_TYPE 2             /* first argument of RTN_SECTION_TYPE (then 0, 0) */
#define RBF_SLOT99_ARG1 84             /* RTN_SLOT99's arguments: 84, 260455, 0, 0 */
#define RBF_SLOT99_ARG2 260455u
#define RBF_FIELD_DEF_SIZE 68 /* FieldDef.size */

/* ------------------------------------------------------------ opaque types */

typedef struct ProcData ProcData;             /* per-file state block, made by FxAllocProc */
typedef struct BufferedStream BufferedStream; /* the filter's reader over a HostFile */

/* ------------------------------------------------------------ host file object */

typedef struct HostFile HostFile;

/* Every operation returns 0 for success and any other value for failure. */
typedef int32_t(RBF_CALL *HostFileCloseFn)(HostFile *file);
typedef int32_t(RBF_CALL *HostFileReadFn)(HostFile *file, void *dest, uint32_t wanted,
                                          uint32_t *delivered);
/* whence: 0 counts offset from the start of the file, 2 from its end (offset then signed). */
typedef int32_t(RBF_CALL *HostFileSeekFn)(HostFile *file, uint32_t whence, uint32_t offset);
typedef int32_t(RBF_CALL *HostFileTellFn)(HostFile *file, uint32_t *position);
/* No HostFile first: out receives the new file; kind is OPEN_PATH or OPEN_RELATED; flags is 1. */
typedef int32_t(RBF_CALL *HostFileOpenFn)(HostFile **out, uint32_t kind, const void *request,
                                          uint32_t flags);

/* The operation table at the start of every host file object. The host's own object begins
 * with this record and may hold anything after it. The two reserved slots are never touched. */
struct HostFile {
    HostFileCloseFn Close;
    HostFileReadFn Read;
    void *reserved8;
    HostFileSeekFn Seek;
    HostFileTellFn Tell;
    void *reserved20;
    HostFileOpenFn Open;
};

/* The request passed with OPEN_RELATED: the parent file and a bare file name. */
typedef struct RelatedOpenRequest {
    HostFile *parent;
    char name[256]; /* NUL-terminated, at most 255 characters */
} RelatedOpenRequest;

/* ------------------------------------------------------------ exchanged records */

/* Where the filter stands; copied out and in by FxGetData / FxSetData. */
typedef struct PositionData {
    uint32_t seekPos;    /* where FxStreamSeek puts the data stream; only FxSetData sets it */
    int16_t recordsDone; /* records delivered from the current table */
    uint8_t reserved6[2];
    uint32_t nextRecord; /* data-file offset of the next record header in the chain */
    int16_t tableIndex;  /* index of the current table in the table directory */
    char tableName[8];   /* as stored, not trimmed */
    char tableNameEnd;   /* always 0 */
    uint8_t reserved23;
    uint32_t recordPos; /* data-file position of the fields of the record about to be decoded */
} PositionData;

/* One column of the loaded table. */
typedef struct ColumnEntry {
    char name[8]; /* as stored */
    char nameEnd; /* always 0 */
    uint8_t reserved9;
    int16_t type;  /* COL_* value, possibly negated */
    int16_t width; /* display width; for COL_TEXT also the stored byte count */
} ColumnEntry;

/* The loaded table's definition; copied out and in by FxGetSectionData / FxSetSectionData. */
typedef struct SectionData {
    int16_t loadedTable; /* tableIndex of the table this block describes */
    int16_t columnCount; /* 0 to 200 */
    int16_t recordCount; /* as the table directory gives it */
    uint8_t reserved6[2];
    int32_t tailPointer; /* second directory pointer, bit 0 cleared; carried, not used */
    ColumnEntry columns[RBF_MAX_COLUMNS];
} SectionData;

/* Filled by FxStreamOpen. */
typedef struct FileInfo {
    uint32_t marker;   /* RBF_FILE_INFO_MARKER */
    uint32_t version;  /* RBF_FILE_INFO_VERSION */
    char typeName[44]; /* "RBase " or "RBase 5000", NUL-terminated */
} FileInfo;

/* One column's field definition, handed to RTN_FIELD_DEF. */
typedef struct FieldDef {
    uint32_t size; /* RBF_FIELD_DEF_SIZE */
    int32_t width;
    char name[40];          /* NUL-terminated */
    uint32_t typeCode;      /* FIELD_TYPE_* */
    uint32_t formatCode;    /* FIELD_FORMAT_* */
    uint32_t formatFlags;   /* DATE_FLAG_*, FIELD_TIME_FLAGS or FIELD_DECIMAL_FLAGS */
    uint32_t formatOptions; /* date codes, FIELD_TIME_OPTIONS or the decimal setting */
    uint32_t classCode;     /* FIELD_CLASS_* */
} FieldDef;

/* One entry of the filter's file-type table (FxGetInfo items 5 to 7). */
typedef struct FileTypeEntry {
    uint16_t id;
    uint8_t kind; /* RBF_FILE_INFO_MARKER in both filled entries */
    char name[41];
} FileTypeEntry;

/* The value RTN_FIELD receives for a COL_DECIMAL field.
 * Byte 0: 0x36 + number of significant digits, plus 0x80 when negative.
 * Bytes 1-7: up to 14 significant digits as packed BCD, high nibble first. */
typedef struct PackedDecimal {
    uint8_t bytes[8];
} PackedDecimal;

/* ------------------------------------------------------------ SO routines */

/* The generic type in which SO routines are stored and the routine table's entry type.
 * Cast to the routine's own type before calling it. */
typedef void(RBF_CALL *SoRtn)(void);
typedef void(RBF_CALL *FxRtn)(void);

typedef int32_t(RBF_CALL *SoBreakRtn)(uint32_t code, uint32_t position, uint32_t user1,
                                      uint32_t user2);
typedef void(RBF_CALL *SoFieldRtn)(const void *value, uint32_t user1, uint32_t user2);
typedef void(RBF_CALL *SoTextRtn)(const char *text, uint32_t length, uint32_t more, uint32_t user1,
                                  uint32_t user2);
typedef void(RBF_CALL *SoTextMoreRtn)(const char *text, uint32_t length, uint32_t more,
                                      uint32_t user1, uint32_t user2);
typedef void(RBF_CALL *SoFieldsBeginRtn)(uint32_t user1, uint32_t user2);
typedef void(RBF_CALL *SoFieldDefRtn)(const FieldDef *def, uint32_t user1, uint32_t user2);
typedef void(RBF_CALL *SoFieldsEndRtn)(uint32_t user1, uint32_t user2);
typedef void(RBF_CALL *SoSectionTypeRtn)(uint32_t type, uint32_t a, uint32_t b, uint32_t user1,
                                         uint32_t user2);
typedef void(RBF_CALL *SoSectionNameRtn)(const char *name, uint32_t user1, uint32_t user2);
typedef void(RBF_CALL *SoSlot99Rtn)(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t user1,
                                    uint32_t user2);

/* ------------------------------------------------------------ exported routines */

typedef int16_t(RBF_CALL *FxStreamOpenFn)(BufferedStream *stream, uint16_t fileTypeId,
                                          const char *fileName, FileInfo *info, ProcData *proc);
typedef int16_t(RBF_CALL *FxStreamSectionFn)(BufferedStream *stream, ProcData *proc);
typedef int16_t(RBF_CALL *FxStreamReadFn)(BufferedStream *stream, ProcData *proc);
typedef int16_t(RBF_CALL *FxStreamTellFn)(BufferedStream *stream, uint32_t *position);
typedef int16_t(RBF_CALL *FxStreamSeekFn)(BufferedStream *stream, ProcData *proc);
typedef int32_t(RBF_CALL *FxGetInfoFn)(void *buffer, uint16_t item);
typedef void(RBF_CALL *FxGetDataFn)(void *dest, ProcData *proc);
typedef void(RBF_CALL *FxSetDataFn)(const void *src, ProcData *proc);
typedef void(RBF_CALL *FxLocalUpFn)(HostFile *file, BufferedStream **streamOut, ProcData *proc);
typedef void(RBF_CALL *FxLocalDownFn)(BufferedStream *stream, HostFile **fileOut);
typedef ProcData *(RBF_CALL *FxAllocProcFn)(void);
typedef void(RBF_CALL *FxFreeProcFn)(ProcData *proc);
typedef void(RBF_CALL *FxSetUserFn)(uint32_t user1, uint32_t user2, ProcData *proc);
typedef void(RBF_CALL *FxSetSoRtnFn)(int16_t id, SoRtn routine, ProcData *proc);
typedef int16_t(RBF_CALL *FxStreamCloseFn)(BufferedStream *stream, ProcData *proc);
typedef void(RBF_CALL *FxGetSectionDataFn)(void *dest, ProcData *proc);
typedef void(RBF_CALL *FxSetSectionDataFn)(const void *src, ProcData *proc);
typedef int16_t(RBF_CALL *FxStreamReadRecordFn)(BufferedStream *stream, uint32_t position,
                                                ProcData *proc);
typedef void(RBF_CALL *FxDoSpecialFn)(void);
typedef void(RBF_CALL *FxGetRtnsFn)(FxRtn *table, uint16_t count);

/* Entries of the routine table, counted from 1 as FxGetRtns fills them (index = entry - 1). */
enum {
    FX_ENTRY_STREAM_OPEN = 1,
    FX_ENTRY_STREAM_SECTION = 2,
    FX_ENTRY_STREAM_READ = 3,
    FX_ENTRY_STREAM_TELL = 4,
    FX_ENTRY_STREAM_SEEK = 5,
    FX_ENTRY_GET_INFO = 6,
    FX_ENTRY_GET_DATA = 7,
    FX_ENTRY_SET_DATA = 8,
    FX_ENTRY_LOCAL_UP = 9,
    FX_ENTRY_LOCAL_DOWN = 10,
    FX_ENTRY_ALLOC_PROC = 11,
    FX_ENTRY_FREE_PROC = 12,
    FX_ENTRY_SET_USER = 13,
    FX_ENTRY_SET_SO_RTN = 14,
    FX_ENTRY_STREAM_CLOSE = 15,
    FX_ENTRY_GET_SECTION_DATA = 16,
    FX_ENTRY_SET_SECTION_DATA = 17,
    FX_ENTRY_STREAM_READ_RECORD = 18,
    FX_ENTRY_DO_SPECIAL = 19,
    FX_ENTRY_COUNT = 22 /* a table of 22 entries receives everything FxGetRtns writes */
};

/* Every routine below runs on the calling thread and returns when its work is done; the filter
 * starts no threads and takes no locks. Separate ProcData blocks may be driven from separate
 * threads at the same time; one block takes one call at a time, and the callbacks it makes must
 * not call the filter again for the same block. None of the routines checks its pointers beyond
 * what is said at each one: a stream not made by FxLocalUp, or a block not made by FxAllocProc,
 * is outside the contract. */

/* FxGetRtns -- fills the host's routine table. Entries 1 to 18 (FX_ENTRY_STREAM_OPEN to
 * FX_ENTRY_STREAM_READ_RECORD) are written WHATEVER count says: a count of 0 or 5 still
 * overwrites 18 entries. With count 19 or more entry 19 is FxDoSpecial; with 22 or more entries
 * 20 to 22 are set to NULL; with 20 or 21, entries 20 and 21 stay as they were; nothing past 22
 * is written. Give it an array of FX_ENTRY_COUNT entries and count FX_ENTRY_COUNT. Read the
 * entries through the FxTable... accessors below (entry n is at index n - 1). No ProcData; may be
 * called at any time, also before any file is open. */
RBF_API void RBF_CALL FxGetRtns(FxRtn *table, uint16_t count);

/* FxDoSpecial -- the default of every SO slot and entry 19: takes any arguments, does nothing. */
RBF_API void RBF_CALL FxDoSpecial(void);

/* FxStreamOpen -- opens the database whose data file stream reads. fileTypeId is
 * FILE_TYPE_RBASE or FILE_TYPE_RBASE_5000; fileName is the data file's name, NUL-terminated,
 * from which the schema file's name is made (the fifth character from the end, a '2', becomes
 * '1'). Results:
 *   STREAM_OPEN_OK (0)         opened; the first user table is loaded, ready for
 *                              FxStreamSection.
 *   STREAM_OPEN_REFUSED (-2)   an unknown file type; or a name that is empty, LONGER THAN 147
 *                              CHARACTERS, or without the '2' at the fifth character from the end
 *                              (no schema file is asked for); or a schema file that was opened
 *                              but whose catalog cannot be read or lists no user table (it is
 *                              closed again). A long path is refused like a wrong type: pass a
 *                              shorter name (the data file's own name will do, since the schema
 *                              file is then found beside the data file by the OPEN_RELATED open).
 *   STREAM_OPEN_NO_SCHEMA (-5) the schema file could be opened neither by OPEN_PATH with the
 *                              derived name nor by OPEN_RELATED with its bare name (or there
 *                              was no memory for its stream).
 * It clears the block's private part (PositionData, SectionData and the working state) first;
 * the SO routines and the user values stay. info is filled once the file type is accepted.
 * The data file is not read. Call it after FxLocalUp; before opening again with the same block,
 * close with FxStreamClose. */
RBF_API int16_t RBF_CALL FxStreamOpen(BufferedStream *stream, uint16_t fileTypeId,
                                      const char *fileName, FileInfo *info, ProcData *proc);

/* FxStreamSection -- announces the loaded table: RTN_SECTION_TYPE, RTN_SECTION_NAME,
 * RTN_FIELDS_BEGIN, one RTN_FIELD_DEF per column, RTN_FIELDS_END, RTN_SLOT99; then puts the data
 * stream on the table's first live record. Always returns 0. Call it after an FxStreamOpen that
 * returned 0 and after each BREAK_SECTION, once per table: a second call for the same table
 * moves one live record further on. A NULL stream or block makes no call. */
RBF_API int16_t RBF_CALL FxStreamSection(BufferedStream *stream, ProcData *proc);

/* FxStreamRead -- the read loop: decodes one record of the loaded table after the other, from
 * where the data stream stands, each value through RTN_FIELD or RTN_TEXT / RTN_TEXT_MORE and each
 * record's end through RTN_BREAK (BREAK_RECORD). After the table's last record it loads the next
 * table and reports BREAK_SECTION, or BREAK_EOF when there is none, and returns. It also returns
 * as soon as the break routine answers nonzero (in the low 16 bits); the next call goes on with
 * the next record. Always returns 0. Past BREAK_EOF every call reports BREAK_EOF again and
 * decodes nothing. A NULL stream or block makes no call. */
RBF_API int16_t RBF_CALL FxStreamRead(BufferedStream *stream, ProcData *proc);

/* FxStreamTell -- stores the data stream's position (the data-file offset of the next byte it
 * will deliver) at position. Always returns 0. Moves nothing; takes no block. */
RBF_API int16_t RBF_CALL FxStreamTell(BufferedStream *stream, uint32_t *position);

/* FxStreamSeek -- goes back to a place given back with FxSetData: loads the table that
 * PositionData names if SectionData holds another one, then puts the data stream at seekPos.
 * Returns STREAM_SEEK_OK (0), or STREAM_SEEK_NO_TABLE (1) when the table's definition could not
 * be read from the catalog (the stream then stays where it was). The next FxStreamRead goes on
 * from there. */
RBF_API int16_t RBF_CALL FxStreamSeek(BufferedStream *stream, ProcData *proc);

/* FxGetInfo -- writes item (INFO_*) at buffer: 2 bytes for the single u16 items, 4 for
 * INFO_FILE_TYPE_IDS, INFO_MARKER and INFO_ITEM13, 12 for INFO_BUILD_DATE, 9 for INFO_BUILD_TIME;
 * nothing past them. Returns 1 for items 1 to 13, and 0 (nothing written) for any other item.
 * INFO_BUILD_DATE and INFO_BUILD_TIME are a fixed stamp, the same in every build: the version of
 * a build is RBFILTER_VERSION_STRING at compile time (docs/packaging.md tells how a host that
 * loads the library learns it). No ProcData; may be called at any time. */
RBF_API int32_t RBF_CALL FxGetInfo(void *buffer, uint16_t item);

/* FxGetData -- copies PositionData (RBF_POSITION_DATA_SIZE bytes) to dest. Its seekPos is 0
 * after FxStreamOpen and changes only through FxSetData: it does NOT hold the stream position.
 * A host that saves a place takes that from FxStreamTell and writes it into seekPos (the block's
 * first 4 bytes, little-endian) before it gives the block back. Any time between FxAllocProc
 * and FxFreeProc. */
RBF_API void RBF_CALL FxGetData(void *dest, ProcData *proc);

/* FxSetData -- copies src over PositionData; nothing is checked. Give back only a block taken
 * from the same open database, with seekPos filled in (see FxGetData): with seekPos left 0, the
 * next read decodes from the start of the data file. No field definitions are sent again after
 * a restore: the host keeps its own view of the table's columns with the saved place. Follow it
 * with FxSetSectionData if that block was kept, then FxStreamSeek. */
RBF_API void RBF_CALL FxSetData(const void *src, ProcData *proc);

/* FxLocalUp -- makes the BufferedStream over the data file's HostFile and stores it at
 * *streamOut (NULL when out of memory: check it before any other call with it), and sets every
 * SO slot to FxDoSpecial, also after a failure. Call it after FxAllocProc and before any other
 * routine with this block; calling it again resets all the callbacks. */
RBF_API void RBF_CALL FxLocalUp(HostFile *file, BufferedStream **streamOut, ProcData *proc);

/* FxLocalDown -- releases a stream made by FxLocalUp and stores the HostFile it read at *fileOut;
 * the file is not closed (it stays the host's). A NULL stream does nothing and leaves *fileOut. */
RBF_API void RBF_CALL FxLocalDown(BufferedStream *stream, HostFile **fileOut);

/* FxAllocProc -- a new zero-filled ProcData block, or NULL when out of memory. */
RBF_API ProcData *RBF_CALL FxAllocProc(void);

/* FxFreeProc -- releases a block made by FxAllocProc; it must not be used afterwards. NULL, or a
 * block the filter did not make, does nothing. */
RBF_API void RBF_CALL FxFreeProc(ProcData *proc);

/* FxSetUser -- stores user1 and user2, passed last to every SO routine call; never interpreted.
 * FxStreamOpen keeps them. Any time after FxAllocProc. */
RBF_API void RBF_CALL FxSetUser(uint32_t user1, uint32_t user2, ProcData *proc);

/* FxSetSoRtn -- stores routine in the SO slot of id (1 to RTN_LAST); NULL puts FxDoSpecial back.
 * Ids outside 1..107 are ignored without a word. Call it AFTER FxLocalUp: FxLocalUp resets every
 * slot, so a routine set before it is silently dropped. FxStreamOpen keeps the slots. The typed
 * setters FxSetSoBreak ... FxSetSoSlot99 below need no casts. */
RBF_API void RBF_CALL FxSetSoRtn(int16_t id, SoRtn routine, ProcData *proc);

/* FxStreamClose -- closes the schema file that FxStreamOpen opened. Always returns 0. stream is
 * not used and the data file is not touched. After a failed open, a second close, or with a
 * NULL block it does nothing. */
RBF_API int16_t RBF_CALL FxStreamClose(BufferedStream *stream, ProcData *proc);

/* FxGetSectionData -- copies SectionData (RBF_SECTION_DATA_SIZE bytes), the loaded table's
 * definition, to dest. Any time between FxAllocProc and FxFreeProc. */
RBF_API void RBF_CALL FxGetSectionData(void *dest, ProcData *proc);

/* FxSetSectionData -- copies src over SectionData; nothing is checked. Given back with its
 * PositionData, it spares FxStreamSeek a catalog read. */
RBF_API void RBF_CALL FxSetSectionData(const void *src, ProcData *proc);

/* FxStreamReadRecord -- decodes once more the record of the loaded table whose fields start at
 * position (as its BREAK_RECORD reported it): the same value calls, then BREAK_RECORD with
 * position. Returns the break routine's answer. It MOVES THE DATA STREAM to the record and ADDS 1
 * to recordsDone, so an FxStreamRead right after it would go on behind the re-decoded record and
 * lose records of the table without a word. Before reading on, give the place back: FxStreamTell
 * and FxGetData before the call, then seekPos set, FxSetData and FxStreamSeek after it. */
RBF_API int16_t RBF_CALL FxStreamReadRecord(BufferedStream *stream, uint32_t position,
                                            ProcData *proc);

/* Typed registration of the SO routines the filter calls, so that a host needs no casts.
 * setSoRtn is the routine table's entry FX_ENTRY_SET_SO_RTN (or FxSetSoRtn itself). */
#define RBF_DEFINE_SO_SETTER(fn, id, type)                                       \
    static inline void fn(FxSetSoRtnFn setSoRtn, type routine, ProcData *proc) { \
        setSoRtn((int16_t)(id), (SoRtn)routine, proc);                           \
    }
RBF_DEFINE_SO_SETTER(FxSetSoBreak, RTN_BREAK, SoBreakRtn)
RBF_DEFINE_SO_SETTER(FxSetSoField, RTN_FIELD, SoFieldRtn)
RBF_DEFINE_SO_SETTER(FxSetSoText, RTN_TEXT, SoTextRtn)
RBF_DEFINE_SO_SETTER(FxSetSoTextMore, RTN_TEXT_MORE, SoTextMoreRtn)
RBF_DEFINE_SO_SETTER(FxSetSoFieldsBegin, RTN_FIELDS_BEGIN, SoFieldsBeginRtn)
RBF_DEFINE_SO_SETTER(FxSetSoFieldDef, RTN_FIELD_DEF, SoFieldDefRtn)
RBF_DEFINE_SO_SETTER(FxSetSoFieldsEnd, RTN_FIELDS_END, SoFieldsEndRtn)
RBF_DEFINE_SO_SETTER(FxSetSoSectionType, RTN_SECTION_TYPE, SoSectionTypeRtn)
RBF_DEFINE_SO_SETTER(FxSetSoSectionName, RTN_SECTION_NAME, SoSectionNameRtn)
RBF_DEFINE_SO_SETTER(FxSetSoSlot99, RTN_SLOT99, SoSlot99Rtn)
#undef RBF_DEFINE_SO_SETTER

/* Typed reading of the routine table that FxGetRtns filled (an array of FX_ENTRY_COUNT), so that
 * no host indexes it by hand: FxTableStreamRead(table) is entry FX_ENTRY_STREAM_READ, at index
 * FX_ENTRY_STREAM_READ - 1, as an FxStreamReadFn. */
#define RBF_DEFINE_TABLE_ENTRY(fn, entry, type) \
    static inline type fn(const FxRtn *table) { return (type)table[(entry)-1]; }
RBF_DEFINE_TABLE_ENTRY(FxTableStreamOpen, FX_ENTRY_STREAM_OPEN, FxStreamOpenFn)
RBF_DEFINE_TABLE_ENTRY(FxTableStreamSection, FX_ENTRY_STREAM_SECTION, FxStreamSectionFn)
RBF_DEFINE_TABLE_ENTRY(FxTableStreamRead, FX_ENTRY_STREAM_READ, FxStreamReadFn)
RBF_DEFINE_TABLE_ENTRY(FxTableStreamTell, FX_ENTRY_STREAM_TELL, FxStreamTellFn)
RBF_DEFINE_TABLE_ENTRY(FxTableStreamSeek, FX_ENTRY_STREAM_SEEK, FxStreamSeekFn)
RBF_DEFINE_TABLE_ENTRY(FxTableGetInfo, FX_ENTRY_GET_INFO, FxGetInfoFn)
RBF_DEFINE_TABLE_ENTRY(FxTableGetData, FX_ENTRY_GET_DATA, FxGetDataFn)
RBF_DEFINE_TABLE_ENTRY(FxTableSetData, FX_ENTRY_SET_DATA, FxSetDataFn)
RBF_DEFINE_TABLE_ENTRY(FxTableLocalUp, FX_ENTRY_LOCAL_UP, FxLocalUpFn)
RBF_DEFINE_TABLE_ENTRY(FxTableLocalDown, FX_ENTRY_LOCAL_DOWN, FxLocalDownFn)
RBF_DEFINE_TABLE_ENTRY(FxTableAllocProc, FX_ENTRY_ALLOC_PROC, FxAllocProcFn)
RBF_DEFINE_TABLE_ENTRY(FxTableFreeProc, FX_ENTRY_FREE_PROC, FxFreeProcFn)
RBF_DEFINE_TABLE_ENTRY(FxTableSetUser, FX_ENTRY_SET_USER, FxSetUserFn)
RBF_DEFINE_TABLE_ENTRY(FxTableSetSoRtn, FX_ENTRY_SET_SO_RTN, FxSetSoRtnFn)
RBF_DEFINE_TABLE_ENTRY(FxTableStreamClose, FX_ENTRY_STREAM_CLOSE, FxStreamCloseFn)
RBF_DEFINE_TABLE_ENTRY(FxTableGetSectionData, FX_ENTRY_GET_SECTION_DATA, FxGetSectionDataFn)
RBF_DEFINE_TABLE_ENTRY(FxTableSetSectionData, FX_ENTRY_SET_SECTION_DATA, FxSetSectionDataFn)
RBF_DEFINE_TABLE_ENTRY(FxTableStreamReadRecord, FX_ENTRY_STREAM_READ_RECORD, FxStreamReadRecordFn)
RBF_DEFINE_TABLE_ENTRY(FxTableDoSpecial, FX_ENTRY_DO_SPECIAL, FxDoSpecialFn)
#undef RBF_DEFINE_TABLE_ENTRY

#ifdef __cplusplus
} /* extern "C" */
#endif

/* ------------------------------------------------------------ layout checks */

/* C++ and C11 have static assertions; C99 gets the same check from an array whose size is -1
 * when the condition fails (declared again with size 1 by each check that holds; the message is
 * then the compiler's own). */
#if defined(__cplusplus)
#define RBF_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define RBF_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#else
#define RBF_STATIC_ASSERT(cond, msg) extern char rbf_layout_check[(cond) ? 1 : -1]
#endif

RBF_STATIC_ASSERT(sizeof(PositionData) == RBF_POSITION_DATA_SIZE, "PositionData: 28 bytes");
RBF_STATIC_ASSERT(offsetof(PositionData, seekPos) == 0, "seekPos at 0");
RBF_STATIC_ASSERT(offsetof(PositionData, recordsDone) == 4, "recordsDone at 4");
RBF_STATIC_ASSERT(offsetof(PositionData, nextRecord) == 8, "nextRecord at 8");
RBF_STATIC_ASSERT(offsetof(PositionData, tableIndex) == 12, "tableIndex at 12");
RBF_STATIC_ASSERT(offsetof(PositionData, tableName) == 14, "tableName at 14");
RBF_STATIC_ASSERT(offsetof(PositionData, tableNameEnd) == 22, "tableName ends at 22");
RBF_STATIC_ASSERT(offsetof(PositionData, recordPos) == 24, "recordPos at 24");

RBF_STATIC_ASSERT(sizeof(ColumnEntry) == 14, "ColumnEntry is 14 bytes");
RBF_STATIC_ASSERT(offsetof(ColumnEntry, name) == 0, "column name at 0");
RBF_STATIC_ASSERT(offsetof(ColumnEntry, nameEnd) == 8, "column name ends at 8");
RBF_STATIC_ASSERT(offsetof(ColumnEntry, type) == 10, "column type at 10");
RBF_STATIC_ASSERT(offsetof(ColumnEntry, width) == 12, "column width at 12");

RBF_STATIC_ASSERT(sizeof(SectionData) == RBF_SECTION_DATA_SIZE, "SectionData is 2812 bytes");
RBF_STATIC_ASSERT(offsetof(SectionData, loadedTable) == 0, "loadedTable at 0");
RBF_STATIC_ASSERT(offsetof(SectionData, columnCount) == 2, "columnCount at 2");
RBF_STATIC_ASSERT(offsetof(SectionData, recordCount) == 4, "recordCount at 4");
RBF_STATIC_ASSERT(offsetof(SectionData, tailPointer) == 8, "tailPointer at 8");
RBF_STATIC_ASSERT(offsetof(SectionData, columns) == 12, "columns at 12");

RBF_STATIC_ASSERT(sizeof(FieldDef) == RBF_FIELD_DEF_SIZE, "FieldDef is 68 bytes");
RBF_STATIC_ASSERT(offsetof(FieldDef, width) == 4, "width at 4");
RBF_STATIC_ASSERT(offsetof(FieldDef, name) == 8, "name at 8");
RBF_STATIC_ASSERT(offsetof(FieldDef, typeCode) == 48, "typeCode at 48");
RBF_STATIC_ASSERT(offsetof(FieldDef, formatCode) == 52, "formatCode at 52");
RBF_STATIC_ASSERT(offsetof(FieldDef, formatFlags) == 56, "formatFlags at 56");
RBF_STATIC_ASSERT(offsetof(FieldDef, formatOptions) == 60, "formatOptions at 60");
RBF_STATIC_ASSERT(offsetof(FieldDef, classCode) == 64, "classCode at 64");

RBF_STATIC_ASSERT(sizeof(FileTypeEntry) == 44, "FileTypeEntry is 44 bytes");
RBF_STATIC_ASSERT(10 * sizeof(FileTypeEntry) == RBF_FILE_TYPES_SIZE, "ten entries in 440 bytes");
RBF_STATIC_ASSERT(offsetof(FileTypeEntry, kind) == 2, "kind at 2");
RBF_STATIC_ASSERT(offsetof(FileTypeEntry, name) == 3, "type name at 3");

RBF_STATIC_ASSERT(offsetof(FileInfo, version) == 4, "FileInfo version at 4");
RBF_STATIC_ASSERT(offsetof(FileInfo, typeName) == 8, "FileInfo type name at 8");

RBF_STATIC_ASSERT(sizeof(PackedDecimal) == 8, "packed decimal is 8 bytes");

RBF_STATIC_ASSERT(offsetof(HostFile, Close) == 0, "Close first");
RBF_STATIC_ASSERT(offsetof(HostFile, Read) == 1 * sizeof(void *), "Read second");
RBF_STATIC_ASSERT(offsetof(HostFile, Seek) == 3 * sizeof(void *), "Seek fourth");
RBF_STATIC_ASSERT(offsetof(HostFile, Tell) == 4 * sizeof(void *), "Tell fifth");
RBF_STATIC_ASSERT(offsetof(HostFile, Open) == 6 * sizeof(void *), "Open seventh");
RBF_STATIC_ASSERT(offsetof(RelatedOpenRequest, name) == sizeof(void *), "name after parent");
RBF_STATIC_ASSERT(sizeof(RelatedOpenRequest) == sizeof(void *) + 256,
                  "RelatedOpenRequest is the parent and 256 characters");
#if UINTPTR_MAX == 0xFFFFFFFFu
RBF_STATIC_ASSERT(sizeof(HostFile) == 28, "HostFile operations fill 28 bytes");
RBF_STATIC_ASSERT(offsetof(HostFile, Seek) == 12 && offsetof(HostFile, Tell) == 16 &&
                      offsetof(HostFile, Open) == 24,
                  "HostFile offsets 0, 4, 12, 16, 24");
RBF_STATIC_ASSERT(sizeof(RelatedOpenRequest) == 260, "RelatedOpenRequest is 260 bytes");
#endif
#undef RBF_STATIC_ASSERT

#endif /* RBFILTER_H */
