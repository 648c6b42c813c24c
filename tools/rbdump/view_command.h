// SPDX-License-Identifier: MIT
// rbdump view: a database's tables as one self-contained HTML page, read through the
// exact-value reader.
#ifndef RBDUMP_VIEW_COMMAND_H
#define RBDUMP_VIEW_COMMAND_H

#include <string>
#include <vector>

#include "commands.h"

namespace rbdump {

struct ViewOptions {
    std::string db;
    std::vector<std::string> tables;  // empty: every table
    std::string output;               // empty: the data file's name with .html; "-": stdout
    bool force = false;               // replace an existing file
    int decimalScale = -1;            // -1: the database's decimal setting
};

int CommandView(Context &context, const ViewOptions &options);

}  // namespace rbdump

#endif
