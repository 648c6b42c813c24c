/* SPDX-License-Identifier: MIT */
/*
 * minimal_host.c -- the smallest complete host of the filter.
 *
 *   minimal_host DATAFILE
 *
 * Opens the database whose data file is given (its schema file lies beside it), prints each
 * table's name and columns and then its records, one line per record with the fields separated
 * by " | ". Everything goes through the routine table that FxGetRtns fills; the files are
 * stdio streams behind HostFile objects.
 *
 * In each table of two records or more it also comes back to a saved place: it pauses after the
 * first record and saves the place (FxStreamTell, FxGetData, FxGetSectionData), reads the table
 * to its end, restores the place (seekPos, FxSetData, FxSetSectionData, FxStreamSeek), decodes
 * the first record again (FxStreamReadRecord), gives the place back once more, since the
 * re-decode moved the stream, and reads on to the table's end, checking that the same records
 * come. After the table's records it prints
 *
 *   again: <the first record decoded again>
 *   restored: <n> records read on, the same
 */
/* Files over 2 GiB on 32-bit systems too: on POSIX systems a 64-bit off_t, with fseeko and
 * ftello (declared before any system header); on Windows _fseeki64 and _ftelli64. The filter
 * addresses data-file positions up to 4 GiB. */
#if !defined(_WIN32)
#define _FILE_OFFSET_BITS 64
#define _POSIX_C_SOURCE 200112L
#endif

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rbfilter.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
typedef __int64 FileOffset;
#define SeekStream _fseeki64
#define TellStream _ftelli64
#else
#include <sys/types.h>
typedef off_t FileOffset;
#define SeekStream fseeko
#define TellStream ftello
#endif

/* ------------------------------------------------------------ host files */

/* A host file: the operation table first, so that the HostFile* is the object's address. */
typedef struct StdioFile {
    HostFile ops;
    FILE *stream;
    char path[1024];
} StdioFile;

static StdioFile *OpenStdioFile(const char *path);

static int32_t RBF_CALL FileClose(HostFile *file) {
    StdioFile *self = (StdioFile *)file;
    fclose(self->stream);
    free(self);
    return 0;
}

static int32_t RBF_CALL FileRead(HostFile *file, void *dest, uint32_t wanted, uint32_t *delivered) {
    StdioFile *self = (StdioFile *)file;
    size_t got = fread(dest, 1, wanted, self->stream);
    *delivered = (uint32_t)got;
    return (got < wanted && ferror(self->stream)) ? 1 : 0;
}

static int32_t RBF_CALL FileSeek(HostFile *file, uint32_t whence, uint32_t offset) {
    StdioFile *self = (StdioFile *)file;
    if (whence == 0) return SeekStream(self->stream, (FileOffset)offset, SEEK_SET) == 0 ? 0 : 1;
    if (whence == 2)
        return SeekStream(self->stream, (FileOffset)(int32_t)offset, SEEK_END) == 0 ? 0 : 1;
    return 1;
}

static int32_t RBF_CALL FileTell(HostFile *file, uint32_t *position) {
    StdioFile *self = (StdioFile *)file;
    FileOffset at = TellStream(self->stream);
    if (at < 0 || at > (FileOffset)UINT32_MAX) return 1; /* beyond what a position can say */
    *position = (uint32_t)at;
    return 0;
}

/* OPEN_PATH opens the name as given. OPEN_RELATED opens a bare name in the directory of the
 * parent file, and refuses a name that could lead out of it. */
static int32_t RBF_CALL FileOpen(HostFile **out, uint32_t kind, const void *request,
                                 uint32_t flags) {
    char path[1024];
    StdioFile *opened;
    (void)flags;
    if (kind == OPEN_PATH) {
        const char *name = (const char *)request;
        if (strlen(name) >= sizeof(path)) return 1;
        strcpy(path, name);
    } else if (kind == OPEN_RELATED) {
        const RelatedOpenRequest *related = (const RelatedOpenRequest *)request;
        const StdioFile *parent = (const StdioFile *)related->parent;
        const char *name = related->name;
        const char *slash;
        size_t dirLength = 0;
        if (parent == NULL || parent->ops.Open != FileOpen) return 1;
        if (memchr(name, '\0', sizeof(related->name)) == NULL) return 1;
        if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
            strchr(name, '/') != NULL || strchr(name, '\\') != NULL)
            return 1;
        slash = strrchr(parent->path, '/');
        if (strrchr(parent->path, '\\') > slash) slash = strrchr(parent->path, '\\');
        if (slash != NULL) dirLength = (size_t)(slash - parent->path) + 1;
        if (dirLength + strlen(name) >= sizeof(path)) return 1;
        memcpy(path, parent->path, dirLength);
        strcpy(path + dirLength, name);
    } else {
        return 1;
    }
    opened = OpenStdioFile(path);
    if (opened == NULL) return 1;
    *out = &opened->ops;
    return 0;
}

static StdioFile *OpenStdioFile(const char *path) {
    StdioFile *file;
    FILE *stream;
    if (strlen(path) >= sizeof(file->path)) return NULL;
    stream = fopen(path, "rb");
    if (stream == NULL) return NULL;
    file = (StdioFile *)calloc(1, sizeof(*file));
    if (file == NULL) {
        fclose(stream);
        return NULL;
    }
    file->ops.Close = FileClose;
    file->ops.Read = FileRead;
    file->ops.Seek = FileSeek;
    file->ops.Tell = FileTell;
    file->ops.Open = FileOpen;
    file->stream = stream;
    strcpy(file->path, path);
    return file;
}

/* ------------------------------------------------------------ callbacks */

enum Kind { KIND_INTEGER, KIND_REAL, KIND_DATE, KIND_TIME, KIND_DECIMAL, KIND_DOUBLE, KIND_TEXT };

typedef struct Printer {
    int kinds[RBF_MAX_COLUMNS]; /* the loaded table's columns, from its field definitions */
    int columnCount;
    int column;          /* the next field of the record */
    uint32_t lastBreak;  /* the last break code: BREAK_SECTION or BREAK_EOF ends a read */
    uint32_t lastRecord; /* the position the last BREAK_RECORD reported */
    int pauseAtRecord;   /* answer BREAK_RECORD with 1 (FxStreamRead returns) when set */
    int quiet;           /* count and digest the records, print nothing */
    uint32_t records;    /* records since the counters were reset */
    uint32_t digest;     /* FNV-1a of the text of those records */
} Printer;

/* user1 and user2 carry the two halves of the Printer's address. */
static Printer *PrinterOf(uint32_t user1, uint32_t user2) {
    return (Printer *)(uintptr_t)(((uint64_t)user2 << 32) | user1);
}

/* Everything a record prints goes through here, so that a record read again can be compared. */
static void Put(Printer *p, const char *bytes, size_t length) {
    size_t i;
    for (i = 0; i < length; ++i) p->digest = (p->digest ^ (unsigned char)bytes[i]) * 16777619u;
    if (!p->quiet) fwrite(bytes, 1, length, stdout);
}

static void PutText(Printer *p, const char *text) { Put(p, text, strlen(text)); }

static void Separate(Printer *p) {
    if (p->column > 0) PutText(p, " | ");
    p->column++;
}

static void RBF_CALL OnSectionName(const char *name, uint32_t user1, uint32_t user2) {
    (void)user1, (void)user2;
    printf("\nTABLE %s\n", name); /* 8 characters: the stored name padded with spaces */
}

static void RBF_CALL OnFieldsBegin(uint32_t user1, uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    p->columnCount = 0;
    fputs("columns:", stdout);
}

/* Which kind of value a column holds. Read classCode first (text pieces or one value), then
 * typeCode, and formatCode only where typeCode leaves it open (0: integer or date): members a
 * column's type does not set keep the previous column's values, so a text column may come with
 * the formatCode of a decimal. */
static void RBF_CALL OnFieldDef(const FieldDef *def, uint32_t user1, uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    int kind = KIND_TEXT;
    if (def->classCode == FIELD_CLASS_VALUE) {
        switch (def->typeCode) {
            case FIELD_TYPE_INTEGER:
                kind = def->formatCode == FIELD_FORMAT_DATE ? KIND_DATE : KIND_INTEGER;
                break;
            case FIELD_TYPE_TIME: kind = KIND_TIME; break;
            case FIELD_TYPE_REAL: kind = KIND_REAL; break;
            case FIELD_TYPE_DOUBLE: kind = KIND_DOUBLE; break;
            case FIELD_TYPE_DECIMAL: kind = KIND_DECIMAL; break;
            default: kind = KIND_INTEGER; break; /* FIELD_TYPE_OTHER: four bytes of a value */
        }
    }
    if (p->columnCount < RBF_MAX_COLUMNS) p->kinds[p->columnCount++] = kind;
    printf(" %s", def->name);
}

static void RBF_CALL OnFieldsEnd(uint32_t user1, uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    p->column = 0;
    putchar('\n');
}

/* A date is a signed Julian day number: the days since 1 January 4713 BC of the Julian calendar
 * (24 November 4714 BC of the Gregorian one); day 2440588 is 1970-01-01. Its date in the
 * proleptic Gregorian calendar, by 400-year eras that begin on 1 March: */
static void DateOfJulianDay(int32_t julianDay, long long *year, int *month, int *day) {
    long long z = (long long)julianDay - 2440588 + 719468; /* days since 0000-03-01 */
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long dayOfEra = z - era * 146097; /* 0 to 146096 */
    long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    long long m = (5 * dayOfYear + 2) / 153; /* 0 is March, 11 February */
    *day = (int)(dayOfYear - (153 * m + 2) / 5 + 1);
    *month = (int)(m < 10 ? m + 3 : m - 9);
    *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

/* A packed decimal: byte 0 is 0x36 plus the digit count (plus 0x80 when negative), then the
 * digits as packed BCD, at most 14 of them; digits counted past 14 were not stored (0 here).
 * The digits make a whole number: the filter applies no scale. */
static void PutDecimal(Printer *p, const PackedDecimal *d) {
    char text[20];
    int count = (d->bytes[0] & 0x7F) - 0x36;
    int i, n = 0;
    if (count <= 0 || count > 16) {
        PutText(p, "0");
        return;
    }
    if (d->bytes[0] & 0x80) text[n++] = '-';
    for (i = 0; i < count; ++i) {
        int digit = 0;
        if (i < 14) digit = (i % 2 == 0) ? d->bytes[1 + i / 2] >> 4 : d->bytes[1 + i / 2] & 15;
        text[n++] = (char)('0' + digit);
    }
    Put(p, text, (size_t)n);
}

static void RBF_CALL OnField(const void *value, uint32_t user1, uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    int kind = p->column < p->columnCount ? p->kinds[p->column] : KIND_INTEGER;
    char text[64];
    int32_t integer;
    uint32_t seconds;
    float real;
    double dbl;
    long long year;
    int month, day;
    Separate(p);
    if (value == NULL) {
        PutText(p, "NULL");
        return;
    }
    /* The pointer may not be aligned for the type: copy the bytes (little-endian) out. */
    switch (kind) {
        case KIND_INTEGER:
            memcpy(&integer, value, 4);
            sprintf(text, "%ld", (long)integer);
            break;
        case KIND_DATE:
            memcpy(&integer, value, 4);
            DateOfJulianDay(integer, &year, &month, &day);
            if (year >= 1 && year <= 9999) sprintf(text, "%04d-%02d-%02d", (int)year, month, day);
            else sprintf(text, "day %ld", (long)integer);
            break;
        case KIND_TIME: /* seconds since midnight, 0 to 86400 */
            memcpy(&seconds, value, 4);
            sprintf(text, "%02lu:%02lu:%02lu", (unsigned long)(seconds / 3600),
                    (unsigned long)(seconds / 60 % 60), (unsigned long)(seconds % 60));
            break;
        case KIND_REAL:
            memcpy(&real, value, 4);
            sprintf(text, "%.9g", (double)real);
            break;
        case KIND_DOUBLE:
            memcpy(&dbl, value, 8);
            sprintf(text, "%.17g", dbl);
            break;
        case KIND_DECIMAL: PutDecimal(p, (const PackedDecimal *)value); return;
        default: strcpy(text, "?"); break;
    }
    PutText(p, text);
}

/* The first piece of a text value (or NULL for a null value), then its further pieces. The
 * bytes are in the database's code page, as stored. */
static void RBF_CALL OnText(const char *text, uint32_t length, uint32_t more, uint32_t user1,
                            uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    (void)more;
    Separate(p);
    if (text == NULL) PutText(p, "NULL");
    else Put(p, text, length);
}

static void RBF_CALL OnTextMore(const char *text, uint32_t length, uint32_t more, uint32_t user1,
                                uint32_t user2) {
    (void)more;
    Put(PrinterOf(user1, user2), text, length);
}

/* 0 keeps the filter reading after a record, 1 makes FxStreamRead return; the section and end
 * breaks must be answered with a nonzero value so that FxStreamRead returns. */
static int32_t RBF_CALL OnBreak(uint32_t code, uint32_t position, uint32_t user1, uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    p->lastBreak = code;
    if (code == BREAK_RECORD) {
        Put(p, "\n", 1);
        p->column = 0;
        p->lastRecord = position;
        p->records++;
        return p->pauseAtRecord ? 1 : 0;
    }
    return 1;
}

/* ------------------------------------------------------------ saved places */

/* A place to come back to: the stream position, the two blocks, and the host's own view of the
 * table (no field definitions come again after a restore). */
typedef struct SavedPlace {
    uint32_t streamPosition;
    unsigned char position[RBF_POSITION_DATA_SIZE];
    unsigned char section[RBF_SECTION_DATA_SIZE];
    int kinds[RBF_MAX_COLUMNS];
    int columnCount;
} SavedPlace;

static void SavePlace(const FxRtn *table, BufferedStream *stream, ProcData *proc, const Printer *p,
                      SavedPlace *saved) {
    FxTableStreamTell(table)(stream, &saved->streamPosition);
    FxTableGetData(table)(saved->position, proc);
    FxTableGetSectionData(table)(saved->section, proc);
    memcpy(saved->kinds, p->kinds, sizeof(saved->kinds));
    saved->columnCount = p->columnCount;
}

/* FxGetData's seekPos is 0: the stream position goes into the block's first 4 bytes,
 * little-endian, before the block is given back. Returns FxStreamSeek's result. */
static int16_t RestorePlace(const FxRtn *table, BufferedStream *stream, ProcData *proc, Printer *p,
                            const SavedPlace *saved) {
    unsigned char block[RBF_POSITION_DATA_SIZE];
    int i;
    memcpy(block, saved->position, sizeof(block));
    for (i = 0; i < 4; ++i) block[i] = (unsigned char)(saved->streamPosition >> (8 * i));
    FxTableSetData(table)(block, proc);
    FxTableSetSectionData(table)(saved->section, proc);
    memcpy(p->kinds, saved->kinds, sizeof(p->kinds));
    p->columnCount = saved->columnCount;
    p->column = 0;
    return FxTableStreamSeek(table)(stream, proc);
}

/* Reads the loaded table to its section break (or the end), with a fresh digest. */
static void ReadToTheBreak(const FxRtn *table, BufferedStream *stream, ProcData *proc, Printer *p) {
    p->pauseAtRecord = 0;
    p->records = 0;
    p->digest = 2166136261u;
    FxTableStreamRead(table)(stream, proc);
}

/* The table announced last: its records, and the way back to the place after its first one. */
static void ReadTable(const FxRtn *table, BufferedStream *stream, ProcData *proc, Printer *p) {
    SavedPlace saved;
    uint32_t firstRecord, records, digest;

    p->pauseAtRecord = 1;
    FxTableStreamRead(table)(stream, proc);   /* returns after the first record */
    if (p->lastBreak != BREAK_RECORD) return; /* no record, or the only one: the break came */
    firstRecord = p->lastRecord;
    SavePlace(table, stream, proc, p, &saved);
    ReadToTheBreak(table, stream, proc, p);
    records = p->records;
    digest = p->digest;

    if (RestorePlace(table, stream, proc, p, &saved) != STREAM_SEEK_OK) {
        printf("\nrestored: the table could not be loaded again\n");
        return;
    }
    /* FxStreamReadRecord moves the stream to the record and counts it: the place must be given
     * back before reading on, or the read goes on behind the record decoded again. */
    fputs("\nagain: ", stdout);
    FxTableStreamReadRecord(table)(stream, firstRecord, proc);
    RestorePlace(table, stream, proc, p, &saved);
    p->quiet = 1;
    ReadToTheBreak(table, stream, proc, p);
    p->quiet = 0;
    printf("restored: %lu records read on, %s\n", (unsigned long)p->records,
           p->records == records && p->digest == digest ? "the same" : "NOT THE SAME");
}

/* ------------------------------------------------------------ the session */

int main(int argc, char **argv) {
    FxRtn table[FX_ENTRY_COUNT];
    FxSetSoRtnFn setSoRtn;
    Printer printer;
    StdioFile *data;
    ProcData *proc;
    BufferedStream *stream = NULL;
    HostFile *back = NULL;
    FileInfo info;
    uint64_t address;
    int16_t status;

#if defined(_WIN32)
    /* The records go out as the filter gives them, with no CR added before each LF. */
    _setmode(_fileno(stdout), _O_BINARY);
#endif

    if (argc != 2) {
        fprintf(stderr, "usage: minimal_host DATAFILE\n");
        return 2;
    }

    /* All 18 routines are written whatever the count: the table holds FX_ENTRY_COUNT entries. */
    FxGetRtns(table, FX_ENTRY_COUNT);
    setSoRtn = FxTableSetSoRtn(table);

    data = OpenStdioFile(argv[1]);
    if (data == NULL) {
        fprintf(stderr, "minimal_host: %s: cannot open\n", argv[1]);
        return 3;
    }
    proc = FxTableAllocProc(table)();
    if (proc == NULL) {
        FileClose(&data->ops);
        fprintf(stderr, "minimal_host: out of memory\n");
        return 1;
    }
    FxTableLocalUp(table)(&data->ops, &stream, proc);
    if (stream == NULL) {
        FxTableFreeProc(table)(proc);
        FileClose(&data->ops);
        fprintf(stderr, "minimal_host: out of memory\n");
        return 1;
    }

    /* After FxLocalUp, which resets every slot: the callbacks and the two user values. */
    FxSetSoBreak(setSoRtn, OnBreak, proc);
    FxSetSoField(setSoRtn, OnField, proc);
    FxSetSoText(setSoRtn, OnText, proc);
    FxSetSoTextMore(setSoRtn, OnTextMore, proc);
    FxSetSoFieldsBegin(setSoRtn, OnFieldsBegin, proc);
    FxSetSoFieldDef(setSoRtn, OnFieldDef, proc);
    FxSetSoFieldsEnd(setSoRtn, OnFieldsEnd, proc);
    FxSetSoSectionName(setSoRtn, OnSectionName, proc);
    memset(&printer, 0, sizeof(printer));
    address = (uint64_t)(uintptr_t)&printer;
    FxTableSetUser(table)((uint32_t)address, (uint32_t)(address >> 32), proc);

    /* A name of at most 147 characters: a longer one is refused like a wrong file type. */
    status = FxTableStreamOpen(table)(stream, FILE_TYPE_RBASE, argv[1], &info, proc);
    if (status == STREAM_OPEN_OK) {
        /* One section per table: announce it, then read until its section break or the end. */
        do {
            FxTableStreamSection(table)(stream, proc);
            ReadTable(table, stream, proc, &printer);
        } while (printer.lastBreak == BREAK_SECTION);
        FxTableStreamClose(table)(stream, proc);
    } else {
        fprintf(stderr, "minimal_host: %s: %s\n", argv[1],
                status == STREAM_OPEN_NO_SCHEMA
                    ? "schema file not opened"
                    : "refused by the filter (file type, a name over 147 characters or without "
                      "its '2', or the schema file's contents)");
    }
    FxTableLocalDown(table)(stream, &back);
    FxTableFreeProc(table)(proc);
    FileClose(back);
    return status == STREAM_OPEN_OK ? 0 : (status == STREAM_OPEN_NO_SCHEMA ? 4 : 5);
}
