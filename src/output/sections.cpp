// SPDX-License-Identifier: MIT
// Sections and field definitions: FxStreamSection.
//
// FieldDef members by the absolute column type ("keep": the previous column's value stays):
//   type      typeCode formatCode formatFlags  formatOptions  classCode
//   integer   0        0          0            0              2
//   real      2        0          0            keep           2
//   text      12       keep       keep         keep           1
//   date      0        6          dateFlags    dateSubFlags   2
//   time      1        7          0x40000      0x1000         2
//   decimal   8        1          8            decimalSetting 2
//   double    4        0          0            keep           2
//   vartext   12       keep       keep         keep           1
//   other     10       keep       keep         keep           2
#include <cstring>

#include "catalog/table_catalog.h"
#include "input/buffered_stream.h"
#include "output/record_chain.h"
#include "output/so_calls.h"

namespace rbf {
namespace {

constexpr uint32_t kSectionType = RBF_SECTION_TYPE;
constexpr uint32_t kSlot99Args[4] = {RBF_SLOT99_ARG1, RBF_SLOT99_ARG2, 0, 0};
constexpr int32_t kTextWidthMin = RBF_TEXT_WIDTH_MIN;
constexpr int32_t kTextWidthMax = RBF_TEXT_WIDTH_MAX;

void DescribeColumn(FieldDef &def, const ColumnEntry &column, const WorkingFields &work) {
    const int type = AbsoluteType(column.type);
    def.width = column.width;
    if (type == COL_TEXT) {
        if (def.width < kTextWidthMin) def.width = kTextWidthMin;
        if (def.width > kTextWidthMax) def.width = kTextWidthMax;
    }
    // The stored name up to its NUL, never more than its 8 characters.
    std::size_t n = 0;
    while (n < sizeof column.name && column.name[n] != '\0') ++n;
    std::memcpy(def.name, column.name, n);
    def.name[n] = '\0';

    switch (type) {
        case COL_INTEGER:
            def.typeCode = FIELD_TYPE_INTEGER, def.formatCode = FIELD_FORMAT_NONE;
            def.formatFlags = 0, def.formatOptions = 0, def.classCode = FIELD_CLASS_VALUE;
            break;
        case COL_REAL:
            def.typeCode = FIELD_TYPE_REAL, def.formatCode = FIELD_FORMAT_NONE;
            def.formatFlags = 0, def.classCode = FIELD_CLASS_VALUE;
            break;
        case COL_TEXT:
        case COL_VARTEXT: def.typeCode = FIELD_TYPE_TEXT, def.classCode = FIELD_CLASS_TEXT; break;
        case COL_DATE:
            def.typeCode = FIELD_TYPE_INTEGER, def.formatCode = FIELD_FORMAT_DATE;
            def.formatFlags = work.dateFlags, def.formatOptions = work.dateSubFlags;
            def.classCode = FIELD_CLASS_VALUE;
            break;
        case COL_TIME:
            def.typeCode = FIELD_TYPE_TIME, def.formatCode = FIELD_FORMAT_TIME;
            def.formatFlags = FIELD_TIME_FLAGS, def.formatOptions = FIELD_TIME_OPTIONS;
            def.classCode = FIELD_CLASS_VALUE;
            break;
        case COL_DECIMAL:
            def.typeCode = FIELD_TYPE_DECIMAL, def.formatCode = FIELD_FORMAT_DECIMAL;
            def.formatFlags = FIELD_DECIMAL_FLAGS, def.formatOptions = work.decimalSetting;
            def.classCode = FIELD_CLASS_VALUE;
            break;
        case COL_DOUBLE:
            def.typeCode = FIELD_TYPE_DOUBLE, def.formatCode = FIELD_FORMAT_NONE;
            def.formatFlags = 0, def.classCode = FIELD_CLASS_VALUE;
            break;
        default: def.typeCode = FIELD_TYPE_OTHER, def.classCode = FIELD_CLASS_VALUE; break;
    }
}

}  // namespace
}  // namespace rbf

extern "C" RBF_API int16_t RBF_CALL FxStreamSection(BufferedStream *stream, ProcData *proc) {
    using namespace rbf;
    if (stream == nullptr || proc == nullptr) return 0;  // nothing to announce: no call at all
    WorkingFields &work = proc->priv.work;
    PositionData &where = proc->priv.position;
    const SectionData &section = proc->priv.section;

    work.stream = stream;
    CallSo<SoSectionTypeRtn>(proc, RTN_SECTION_TYPE, kSectionType, uint32_t{0}, uint32_t{0});
    where.tableNameEnd = '\0';  // the name is text even in a block the host gave back
    CallSo<SoSectionNameRtn>(proc, RTN_SECTION_NAME, static_cast<const char *>(where.tableName));

    CallSo<SoFieldsBeginRtn>(proc, RTN_FIELDS_BEGIN);
    FieldDef def{};
    def.size = sizeof(FieldDef);
    const int columns = ColumnLimit(section);
    for (int i = 0; i < columns; ++i) {
        DescribeColumn(def, section.columns[i], work);
        CallSo<SoFieldDefRtn>(proc, RTN_FIELD_DEF, static_cast<const FieldDef *>(&def));
    }
    CallSo<SoFieldsEndRtn>(proc, RTN_FIELDS_END);
    CallSo<SoSlot99Rtn>(proc, RTN_SLOT99, kSlot99Args[0], kSlot99Args[1], kSlot99Args[2],
                        kSlot99Args[3]);

    // Onto the table's first live record; a chain that ends before one is an empty table.
    if (!AdvanceToLiveRecord(proc)) EndTableHere(proc);
    return 0;
}
