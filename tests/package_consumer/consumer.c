/* SPDX-License-Identifier: MIT */
/* A host program built against an installed rbfilter, the way any host project would be: it
 * links librbfilter, takes the routine table, and asks the filter about itself through it.
 * Prints one line that .ci/check-packaging.sh compares; exits 1 when the table is not whole. */
#include <rbfilter.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    FxRtn table[FX_ENTRY_COUNT];
    FxGetInfoFn getInfo;
    FxAllocProcFn allocProc;
    FxFreeProcFn freeProc;
    ProcData *proc;
    char viaTable[64] = {0};
    char direct[64] = {0};
    int filled = 0;
    int i;

    memset(table, 0, sizeof table);
    FxGetRtns(table, FX_ENTRY_COUNT);
    for (i = 0; i < FX_ENTRY_COUNT; ++i)
        if (table[i] != NULL) ++filled;

    getInfo = FxTableGetInfo(table);
    allocProc = FxTableAllocProc(table);
    freeProc = FxTableFreeProc(table);
    if (getInfo == NULL || allocProc == NULL || freeProc == NULL) {
        fprintf(stderr, "consumer: routine table incomplete (%d entries)\n", filled);
        return 1;
    }
    /* The build date, through the table and through the exported name. */
    if (getInfo(viaTable, INFO_BUILD_DATE) != 1 || FxGetInfo(direct, INFO_BUILD_DATE) != 1 ||
        strcmp(viaTable, direct) != 0) {
        fprintf(stderr, "consumer: FxGetInfo item 8 differs: \"%s\" / \"%s\"\n", viaTable, direct);
        return 1;
    }
    proc = allocProc();
    if (proc == NULL) {
        fprintf(stderr, "consumer: FxAllocProc failed\n");
        return 1;
    }
    freeProc(proc);

    /* The version comes with the installed headers. */
    printf("routines %d, build date %s, version %s\n", filled, viaTable, RBFILTER_VERSION_STRING);
    return 0;
}
