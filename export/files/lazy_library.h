// SPDX-License-Identifier: MIT
// A shared library that only some work needs (libsqlite3, libxlsxwriter, ICU), opened the first
// time that work runs instead of when the program starts: a program that never writes a SQLite
// file or a workbook, nor detects a code page, pays neither for loading it nor for its
// relocations. Built so where RBEXPORT_LAZY_LIBRARIES is defined (Linux); elsewhere the libraries
// are linked as usual.
#ifndef RBEXPORT_FILES_LAZY_LIBRARY_H
#define RBEXPORT_FILES_LAZY_LIBRARY_H

#include <dlfcn.h>

#include <string>

#include "report/error.h"

namespace rbexport {

class LazyLibrary {
public:
    // soname: the library's name as the dynamic linker finds it ("libsqlite3.so.0"). Throws a
    // ExportError (ErrorKind::Failure) when it cannot be opened.
    explicit LazyLibrary(const char *soname) : soname_(soname) {
        handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
        if (handle_ == nullptr) Fail("cannot be loaded");
    }
    // Kept loaded until the program ends: its functions are held in static tables.
    LazyLibrary(const LazyLibrary &) = delete;
    LazyLibrary &operator=(const LazyLibrary &) = delete;

    // The function named name, as a pointer of type Function.
    template <typename Function>
    Function Symbol(const char *name) const {
        void *found = dlsym(handle_, name);
        if (found == nullptr) Fail(std::string("has no ") + name);
        return reinterpret_cast<Function>(found);
    }

private:
    [[noreturn]] void Fail(const std::string &what) const {
        const char *why = dlerror();
        throw ExportError(ErrorKind::Failure, std::string(soname_) + ": " + what +
                                                  (why != nullptr ? std::string(": ") + why : ""));
    }

    const char *soname_;
    void *handle_ = nullptr;
};

}  // namespace rbexport

// Declares a member of a table of functions, of the type of the library's own declaration.
#define RBEXPORT_LAZY_MEMBER(name) decltype(&::name) name = nullptr;
// Fills that member from library, by the name the library gives it (ICU's names are macros that
// add its version: the name after them).
#define RBEXPORT_LAZY_LOAD(name) \
    table.name = library.Symbol<decltype(&::name)>(RBEXPORT_LAZY_NAME(name));
#define RBEXPORT_LAZY_NAME(name) RBEXPORT_LAZY_TEXT(name)
#define RBEXPORT_LAZY_TEXT(name) #name

#endif
