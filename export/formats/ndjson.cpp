// SPDX-License-Identifier: MIT
#include "formats/ndjson.h"

#include "formats/json.h"

namespace rbexport {

std::string NdjsonRowOpen(const std::string &tableKey, bool sharedStream) {
    std::string open(1, '{');  // not = "{": g++ 12 at -O3 warns falsely (-Wrestrict)
    if (sharedStream) {
        AppendJsonString(open, kTableMember);
        open += ':';
        open += tableKey;
    }
    return open;
}

}  // namespace rbexport
