// SPDX-License-Identifier: MIT
// Opening a database: FxStreamOpen and the schema file's header and settings block.
//
// Schema header (the first 512 bytes):
//   6-7 u16 settingsPos | 14-15 u16 table directory offset + 1
//   16-17 u16 column directory offset + 1 | 50-51 u16 table count
// Settings block (512 bytes at settingsPos):
//   27-56 date format (30 characters, space padded) | 57, 59, 61 date codes 1-3
//   63-81 time format (19 characters) | 99 decimal setting
#include "catalog/database_open.h"

#include <cstring>

#include "byte_order.h"
#include "catalog/table_catalog.h"
#include "format/schema_name.h"
#include "input/buffered_stream.h"
#include "input/companion_file.h"
#include "interface/file_types.h"

namespace rbf {
namespace {

constexpr std::size_t kHeaderSettingsPos = 6;
constexpr std::size_t kHeaderTableDir = 14;
constexpr std::size_t kHeaderColumnDir = 16;
constexpr std::size_t kHeaderTableCount = 50;

constexpr std::size_t kSettingsDateFormat = 27;
constexpr std::size_t kSettingsDateFormatLength = 30;
constexpr std::size_t kSettingsDateCodes[3] = {57, 59, 61};
constexpr uint16_t kDateCodeWeights[3] = {1 << DATE_CODE_FIRST_SHIFT, 1 << DATE_CODE_SECOND_SHIFT,
                                          1 << DATE_CODE_THIRD_SHIFT};
constexpr std::size_t kSettingsTimeFormat = 63;
constexpr std::size_t kSettingsTimeFormatLength = 19;
constexpr std::size_t kSettingsDecimal = 99;
constexpr uint16_t kSettingsUsed = kSettingsDecimal + 1;  // the bytes read from the block

struct SeparatorFlag {
    char separator;
    uint32_t flag;
};
constexpr SeparatorFlag kDateSeparators[] = {{' ', DATE_FLAG_SEP_SPACE},
                                             {'-', DATE_FLAG_SEP_DASH},
                                             {'.', DATE_FLAG_SEP_DOT},
                                             {'/', DATE_FLAG_SEP_SLASH}};

uint32_t DateFlagsOf(const uint8_t *format) {
    int years = 0, months = 0, days = 0;
    int separator = -1;
    for (std::size_t i = 0; i < kSettingsDateFormatLength; ++i) {
        uint8_t c = format[i];
        if (c == 'Y') ++years;
        else if (c == 'M') ++months;
        else if (c == 'D') ++days;
        else if (c != '\0' && separator < 0) separator = c;
    }
    uint32_t flags = 0;
    if (days >= 1) flags |= DATE_FLAG_DAY;
    if (months >= 3) flags |= DATE_FLAG_MONTH_NAME;
    else if (months >= 1) flags |= DATE_FLAG_MONTH_NUMBER;
    if (years >= 4) flags |= DATE_FLAG_LONG_YEAR;
    else if (years >= 1) flags |= DATE_FLAG_SHORT_YEAR;
    for (const SeparatorFlag &s : kDateSeparators)
        if (separator == s.separator) flags |= s.flag;
    return flags;
}

// i + 1 for the last non-space index i from `last` down to 1 when i >= 2, else the default.
uint16_t DisplayWidth(const char *format, int last, uint16_t fallback) {
    int i = last;
    while (i >= 1 && format[i] == ' ') --i;
    return i >= 2 ? static_cast<uint16_t>(i + 1) : fallback;
}

uint16_t DateSubFlagsOf(const uint8_t *settings) {
    uint16_t flags = 0;
    for (int k = 0; k < 3; ++k) {
        uint8_t code = settings[kSettingsDateCodes[k]];
        if (code >= 1 && code <= 3)
            flags = static_cast<uint16_t>(flags + code * kDateCodeWeights[k]);
    }
    return flags;
}

// Reads the header block (at the start of the newly opened schema file) and the settings
// block. Fails when the seek to the settings block fails, or when its read does not deliver
// the bytes the settings are taken from (a block past the end of the schema file, whose bytes
// would otherwise be the header's, left from the read before).
int16_t ReadSchemaSettings(ProcData *proc) {
    WorkingFields &work = proc->priv.work;
    BufferedStream *schema = work.schema;
    const uint8_t *block = work.block;

    ReadSchemaBlock(schema, proc);
    work.tableDirPos = static_cast<uint32_t>(ReadU16(block + kHeaderTableDir)) - 1u;
    work.columnDirPos = static_cast<uint32_t>(ReadU16(block + kHeaderColumnDir)) - 1u;
    work.tableCount = ReadU16(block + kHeaderTableCount);
    uint16_t settingsPos = ReadU16(block + kHeaderSettingsPos);

    if (HostFileSeek(schema->file, settingsPos, 0) != 0) return -1;
    if (ReadSchemaBlock(schema, proc) < kSettingsUsed) return -1;

    const uint8_t *dateFormat = block + kSettingsDateFormat;
    work.dateFlags = DateFlagsOf(dateFormat);
    std::memcpy(work.dateFormat, dateFormat, kSettingsDateFormatLength);
    work.dateFormat[kDateFormatSize - 1] = '\0';
    work.dateWidth = DisplayWidth(work.dateFormat, 28, 15);
    work.dateSubFlags = DateSubFlagsOf(block);

    std::memcpy(work.timeFormat, block + kSettingsTimeFormat, kSettingsTimeFormatLength);
    work.timeFormat[kSettingsTimeFormatLength] = '\0';
    work.timeWidth = DisplayWidth(work.timeFormat, 18, 12);

    work.decimalSetting = block[kSettingsDecimal];
    return 0;
}

}  // namespace

int16_t OpenCatalog(const char *schemaName, ProcData *proc) {
    if (OpenSchema(schemaName, proc) != 0) return kCatalogNotOpened;
    if (ReadSchemaSettings(proc) != 0 || LoadTable(proc) != 0) {
        CloseSchema(proc);
        return kCatalogRefused;
    }
    return 0;
}

}  // namespace rbf

extern "C" RBF_API int16_t RBF_CALL FxStreamOpen(BufferedStream *stream, uint16_t fileTypeId,
                                                 const char *fileName, FileInfo *info,
                                                 ProcData *proc) {
    using namespace rbf;
    // Clear the private part; the SO routines, user values and handle stay.
    std::memset(&proc->priv, 0, sizeof proc->priv);
    WorkingFields &work = proc->priv.work;

    // The file type.
    const FileTypeEntry *type = FindFileType(fileTypeId);
    if (type == nullptr) return STREAM_OPEN_REFUSED;

    // Tell the host which type it has.
    info->marker = RBF_FILE_INFO_MARKER;
    info->version = RBF_FILE_INFO_VERSION;
    std::memcpy(info->typeName, type->name, std::strlen(type->name) + 1);

    // The data stream of this call.
    work.stream = stream;

    // The name, refused before anything is written when it cannot fit with its NUL.
    std::size_t length = 0;
    while (length < kFileNameSize && fileName[length] != '\0') ++length;
    if (length >= kFileNameSize) return STREAM_OPEN_REFUSED;
    std::memcpy(work.fileName, fileName, length + 1);

    // The schema file's name: the "2" at the fifth character from the end becomes "1".
    if (!format::IsDataFileName(work.fileName, length)) return STREAM_OPEN_REFUSED;
    format::MakeSchemaName(work.fileName, length);

    // Open the schema file, read its settings and load the first user table.
    if (int16_t status = OpenCatalog(work.fileName, proc); status != 0) return status;

    // No field of the loaded table is pending: the read loop starts with a new record.
    work.columnIndex = proc->priv.section.columnCount;
    return STREAM_OPEN_OK;
}
