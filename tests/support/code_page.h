// SPDX-License-Identifier: MIT
// code_page.h -- UTF-8 text in a code page, for databases whose text the tests write in the
// pages their writers used.
#ifndef RBTEST_CODE_PAGE_H
#define RBTEST_CODE_PAGE_H

#include <string>
#include <string_view>

namespace rbtest {

// The text in the code page (an iconv name: CP850, ISO-8859-7, CP932, ...; on Windows CPnnn).
// Throws std::invalid_argument for an unknown page or a character the page does not have.
std::string InCodePage(std::string_view utf8, const std::string &page);

}  // namespace rbtest

#endif
