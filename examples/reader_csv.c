/* SPDX-License-Identifier: MIT */
/* reader_csv: lists the tables of a database on stderr and prints one of them (the first, or
 * the one named) as CSV on stdout, through the exact-value reader. reader_csv DATA-FILE [TABLE] */
#include <rbfilter_reader.h>
#include <stdio.h>

/* main opens the database, settles on one table index, writes the header line and steps a cursor
   over that table, calling print_field for each column. print_field reads whatever row the cursor
   stands on, so it is only called after rbr_step has returned RBR_ROW. The listing and errors go
   to stderr, which keeps stdout pure CSV. */
static void print_field(const rbr_cursor *cur, const rbr_column *col, int i) {
    const char *text;
    size_t n, k;
    int32_t number, year;
    int month, day;
    uint32_t s;
    float single;
    double real;
    char digits[24];
    if (rbr_is_null(cur, i)) return; /* a null is an empty field */
    switch (col->type) {
        case RBR_INTEGER:
            rbr_get_integer(cur, i, &number);
            /* long holds at least 32 bits, so the cast makes %ld right on every platform. */
            printf("%ld", (long)number);
            break;
        case RBR_REAL:
            rbr_get_real(cur, i, &single);
            /* Nine significant digits are enough for a float to read back as the same value; a
               double needs seventeen. */
            printf("%.9g", single);
            break;
        case RBR_DOUBLE:
            rbr_get_double(cur, i, &real);
            printf("%.17g", real);
            break;
        case RBR_DATE:
            rbr_get_date_ymd(cur, i, &year, &month, &day);
            printf("%04ld-%02d-%02d", (long)year, month, day);
            break;
        case RBR_TIME:
            rbr_get_time(cur, i, &s);
            /* Hours are not wrapped at a day: 5400 gives 01:30:00 and 86400 gives 24:00:00. */
            printf("%02u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
            break;
        case RBR_DECIMAL: /* two digits after the point: hundredths */
            if (rbr_get_decimal_text(cur, i, 2, digits, sizeof digits, NULL) == RBR_OK)
                fputs(digits, stdout);
            break;
        default: /* RBR_TEXT, RBR_VARTEXT: the stored bytes, quoted, quotes doubled */
            /* An empty text still prints its two quotes, which tells it from a null. */
            if (rbr_get_text(cur, i, &text, &n) != RBR_OK) break;
            putchar('"');
            for (k = 0; k < n; ++k) {
                /* A stored 5" comes out as "5""". */
                if (text[k] == '"') putchar('"');
                putchar(text[k]);
            }
            putchar('"');
    }
}

int main(int argc, char **argv) {
    rbr_db *db;
    rbr_cursor *cur;
    const rbr_table *table;
    int status, t, i, chosen = 0;
    if (argc < 2) {
        fprintf(stderr, "usage: reader_csv DATA-FILE [TABLE]\n");
        return 2;
    }
    if ((status = rbr_open(argv[1], NULL, 0, &db)) != RBR_OK) {
        /* A failed open may still leave a handle that carries the fuller message. */
        fprintf(stderr, "reader_csv: %s\n", db != NULL ? rbr_errmsg(db) : rbr_status_text(status));
        rbr_close(db);
        return 1;
    }
    for (t = 0; t < rbr_table_count(db); ++t) {
        table = rbr_table_at(db, t);
        fprintf(stderr, "%-8s %5lu records %3d columns\n", table->name,
                (unsigned long)table->record_count, table->column_count);
    }
    /* Without a table argument the search is skipped and chosen stays 0, the first table. */
    if (argc > 2 && (chosen = rbr_table_find(db, argv[2])) < 0) {
        fprintf(stderr, "reader_csv: no table named %s\n", argv[2]);
        rbr_close(db);
        return 1;
    }
    table = rbr_table_at(db, chosen);
    for (i = 0; i < table->column_count; ++i)
        printf("%s%s", i > 0 ? "," : "", table->columns[i].name);
    putchar('\n');
    if (rbr_cursor_open(db, chosen, 0, &cur) != RBR_OK) return 1;
    while ((status = rbr_step(cur)) == RBR_ROW) {
        for (i = 0; i < table->column_count; ++i) {
            if (i > 0) putchar(',');
            print_field(cur, &table->columns[i], i);
        }
        putchar('\n');
    }
    /* The loop also ends on a read error; rows already printed remain, and the exit status 1 marks
       the output as incomplete. */
    if (status != RBR_DONE) fprintf(stderr, "reader_csv: %s\n", rbr_status_text(status));
    rbr_cursor_close(cur);
    rbr_close(db);
    return status == RBR_DONE ? 0 : 1;
}
