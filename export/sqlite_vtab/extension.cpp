// SPDX-License-Identifier: MIT
// librbfilter_sqlite: the rbase module as a loadable SQLite extension. SQLite looks for
// sqlite3_extension_init, then for sqlite3_rbfiltersqlite_init (the name it makes from the
// file's), so both are given.
#include <sqlite3ext.h>
SQLITE_EXTENSION_INIT1

#include "sqlite_vtab/rbase_module.h"

#if defined(_WIN32)
#define RBASE_EXTENSION_API extern "C" __declspec(dllexport)
#else
#define RBASE_EXTENSION_API extern "C" __attribute__((visibility("default")))
#endif

RBASE_EXTENSION_API int sqlite3_rbfiltersqlite_init(sqlite3 *db, char **error,
                                                    const sqlite3_api_routines *api) {
    SQLITE_EXTENSION_INIT2(api);
    const int status = rbexport::RegisterRbase(db);
    if (status != SQLITE_OK && error != nullptr)
        *error = sqlite3_mprintf("rbase: cannot register the module: %s", sqlite3_errstr(status));
    return status;
}

RBASE_EXTENSION_API int sqlite3_extension_init(sqlite3 *db, char **error,
                                               const sqlite3_api_routines *api) {
    return sqlite3_rbfiltersqlite_init(db, error, api);
}
