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
    int kinds[RBF_MAX_COLUMNS];
    int columnCount;
    int column;         /* the next field of the record */
    uint32_t lastBreak; /* the last break code: BREAK_SECTION or BREAK_EOF ends a read */
} Printer;

/* user1 and user2 carry the two halves of the Printer's address. */
static Printer *PrinterOf(uint32_t user1, uint32_t user2) {
    return (Printer *)(uintptr_t)(((uint64_t)user2 << 32) | user1);
}

static void Separate(Printer *p) {
    if (p->column > 0) fputs(" | ", stdout);
    p->column++;
}

static void RBF_CALL OnSectionName(const char *name, uint32_t user1, uint32_t user2) {
    (void)user1, (void)user2;
    printf("\nTABLE %s\n", name);
}

static void RBF_CALL OnFieldsBegin(uint32_t user1, uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    p->columnCount = 0;
    fputs("columns:", stdout);
}

static void RBF_CALL OnFieldDef(const FieldDef *def, uint32_t user1, uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    int kind = KIND_TEXT;
    switch (def->typeCode) {
        case FIELD_TYPE_INTEGER:
            kind = def->formatCode == FIELD_FORMAT_DATE ? KIND_DATE : KIND_INTEGER;
            break;
        case FIELD_TYPE_TIME: kind = KIND_TIME; break;
        case FIELD_TYPE_REAL: kind = KIND_REAL; break;
        case FIELD_TYPE_DOUBLE: kind = KIND_DOUBLE; break;
        case FIELD_TYPE_DECIMAL: kind = KIND_DECIMAL; break;
        default: kind = KIND_TEXT; break;
    }
    if (p->columnCount < RBF_MAX_COLUMNS) p->kinds[p->columnCount++] = kind;
    printf(" %s", def->name);
}

static void RBF_CALL OnFieldsEnd(uint32_t user1, uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    p->column = 0;
    putchar('\n');
}

/* A packed decimal: byte 0 is 0x36 plus the digit count (plus 0x80 when negative), then the
 * digits as packed BCD, at most 14 of them. */
static void PrintDecimal(const PackedDecimal *d) {
    int count = (d->bytes[0] & 0x7F) - 0x36;
    int i;
    if (count <= 0) {
        putchar('0');
        return;
    }
    if (d->bytes[0] & 0x80) putchar('-');
    for (i = 0; i < count; ++i) {
        int digit = 0;
        if (i < 14) digit = (i % 2 == 0) ? d->bytes[1 + i / 2] >> 4 : d->bytes[1 + i / 2] & 15;
        putchar('0' + digit);
    }
}

static void RBF_CALL OnField(const void *value, uint32_t user1, uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    int kind = p->column < p->columnCount ? p->kinds[p->column] : KIND_TEXT;
    int32_t integer;
    uint32_t seconds;
    float real;
    double dbl;
    Separate(p);
    if (value == NULL) {
        fputs("NULL", stdout);
        return;
    }
    switch (kind) {
        case KIND_INTEGER:
            memcpy(&integer, value, 4);
            printf("%ld", (long)integer);
            break;
        case KIND_DATE: /* a day number */
            memcpy(&integer, value, 4);
            printf("day %ld", (long)integer);
            break;
        case KIND_TIME:
            memcpy(&seconds, value, 4);
            printf("%02lu:%02lu:%02lu", (unsigned long)(seconds / 3600),
                   (unsigned long)(seconds / 60 % 60), (unsigned long)(seconds % 60));
            break;
        case KIND_REAL:
            memcpy(&real, value, 4);
            printf("%.9g", (double)real);
            break;
        case KIND_DOUBLE:
            memcpy(&dbl, value, 8);
            printf("%.17g", dbl);
            break;
        case KIND_DECIMAL: PrintDecimal((const PackedDecimal *)value); break;
        default: fputs("?", stdout); break;
    }
}

/* The first piece of a text value (or NULL for a null value), then its further pieces. */
static void RBF_CALL OnText(const char *text, uint32_t length, uint32_t more, uint32_t user1,
                            uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    (void)more;
    Separate(p);
    if (text == NULL) fputs("NULL", stdout);
    else fwrite(text, 1, length, stdout);
}

static void RBF_CALL OnTextMore(const char *text, uint32_t length, uint32_t more, uint32_t user1,
                                uint32_t user2) {
    (void)more, (void)user1, (void)user2;
    fwrite(text, 1, length, stdout);
}

/* 0 keeps the filter reading after a record; the section and end breaks must be answered
 * with a nonzero value so that FxStreamRead returns. */
static int32_t RBF_CALL OnBreak(uint32_t code, uint32_t position, uint32_t user1, uint32_t user2) {
    Printer *p = PrinterOf(user1, user2);
    (void)position;
    p->lastBreak = code;
    if (code == BREAK_RECORD) {
        putchar('\n');
        p->column = 0;
        return 0;
    }
    return 1;
}

/* ------------------------------------------------------------ the session */

int main(int argc, char **argv) {
    FxRtn table[FX_ENTRY_COUNT];
    FxStreamOpenFn streamOpen;
    FxStreamSectionFn streamSection;
    FxStreamReadFn streamRead;
    FxStreamCloseFn streamClose;
    FxLocalUpFn localUp;
    FxLocalDownFn localDown;
    FxAllocProcFn allocProc;
    FxFreeProcFn freeProc;
    FxSetUserFn setUser;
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

    FxGetRtns(table, FX_ENTRY_COUNT);
    streamOpen = (FxStreamOpenFn)table[FX_ENTRY_STREAM_OPEN - 1];
    streamSection = (FxStreamSectionFn)table[FX_ENTRY_STREAM_SECTION - 1];
    streamRead = (FxStreamReadFn)table[FX_ENTRY_STREAM_READ - 1];
    streamClose = (FxStreamCloseFn)table[FX_ENTRY_STREAM_CLOSE - 1];
    localUp = (FxLocalUpFn)table[FX_ENTRY_LOCAL_UP - 1];
    localDown = (FxLocalDownFn)table[FX_ENTRY_LOCAL_DOWN - 1];
    allocProc = (FxAllocProcFn)table[FX_ENTRY_ALLOC_PROC - 1];
    freeProc = (FxFreeProcFn)table[FX_ENTRY_FREE_PROC - 1];
    setUser = (FxSetUserFn)table[FX_ENTRY_SET_USER - 1];
    setSoRtn = (FxSetSoRtnFn)table[FX_ENTRY_SET_SO_RTN - 1];

    data = OpenStdioFile(argv[1]);
    if (data == NULL) {
        fprintf(stderr, "minimal_host: %s: cannot open\n", argv[1]);
        return 3;
    }
    proc = allocProc();
    if (proc == NULL) {
        FileClose(&data->ops);
        fprintf(stderr, "minimal_host: out of memory\n");
        return 1;
    }
    localUp(&data->ops, &stream, proc);
    if (stream == NULL) {
        freeProc(proc);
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
    setUser((uint32_t)address, (uint32_t)(address >> 32), proc);

    status = streamOpen(stream, FILE_TYPE_RBASE, argv[1], &info, proc);
    if (status == STREAM_OPEN_OK) {
        /* One section per table: announce it, then read until its section break or the end. */
        do {
            streamSection(stream, proc);
            streamRead(stream, proc); /* returns at BREAK_SECTION or BREAK_EOF */
        } while (printer.lastBreak == BREAK_SECTION);
        streamClose(stream, proc);
    } else {
        fprintf(
            stderr, "minimal_host: %s: %s\n", argv[1],
            status == STREAM_OPEN_NO_SCHEMA ? "schema file not opened" : "refused by the filter");
    }
    localDown(stream, &back);
    freeProc(proc);
    FileClose(back);
    return status == STREAM_OPEN_OK ? 0 : (status == STREAM_OPEN_NO_SCHEMA ? 4 : 5);
}
