/* SPDX-License-Identifier: MIT */
/* A program built against an installed rbfilter that reads a database through the exact-value
 * reader: it opens the data file named on its command line and prints one line with the number
 * of tables and of rows in all of them, which .ci/check-packaging.sh compares. */
#include <rbfilter_reader.h>

#include <stdio.h>

int main(int argc, char **argv) {
    rbr_db *db = NULL;
    unsigned long rows = 0;
    int status, t;
    if (argc != 2) {
        fprintf(stderr, "usage: reader_consumer DATA-FILE\n");
        return 2;
    }
    status = rbr_open(argv[1], NULL, 0, &db);
    if (status != RBR_OK) {
        fprintf(stderr, "reader_consumer: %s\n",
                db != NULL ? rbr_errmsg(db) : rbr_status_text(status));
        rbr_close(db);
        return 1;
    }
    for (t = 0; t < rbr_table_count(db); ++t) {
        rbr_cursor *cursor = NULL;
        if (rbr_cursor_open(db, t, 0, &cursor) != RBR_OK) return 1;
        while ((status = rbr_step(cursor)) == RBR_ROW) ++rows;
        rbr_cursor_close(cursor);
        if (status != RBR_DONE) return 1;
    }
    printf("tables %d, rows %lu\n", rbr_table_count(db), rows);
    rbr_close(db);
    return 0;
}
