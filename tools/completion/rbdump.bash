# SPDX-License-Identifier: MIT
# bash completion for rbdump: subcommands, options, formats, encodings, files, and the table
# names of the database already on the command line (read with `rbdump tables -1 DB`).

# The table names of the database, as `rbdump tables -1` writes them, with the --encoding,
# --type, --schema and --filter already given (in the words before the current one).
_rbdump_tables() {
    local db=${1/#\~/$HOME} i
    local -a global=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        case ${COMP_WORDS[i]} in
        --encoding | --type | --schema | --filter)
            global+=("${COMP_WORDS[i]}" "${COMP_WORDS[i + 1]}")
            ((i++))
            ;;
        --encoding=* | --type=* | --schema=* | --filter=*) global+=("${COMP_WORDS[i]}") ;;
        esac
    done
    "${COMP_WORDS[0]}" "${global[@]}" tables -1 "$db" 2>/dev/null
}

# raw, the common code pages, and every name iconv lists ("437//, 500//, ...").
_rbdump_encodings() {
    {
        printf '%s\n' auto raw CP850 CP437 CP852 CP1252 ISO-8859-1 ISO-8859-15 UTF-8
        iconv -l 2>/dev/null | tr -s ', ' '\n\n' | sed -n 's|//*$||p'
    } | sort -u
}

_rbdump() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local global='--type --encoding --schema --filter --help --version'
    local commands='tables schema export sqlite sql trace view encodings'

    case $prev in
    --type)
        mapfile -t COMPREPLY < <(compgen -W '1210 1211' -- "$cur")
        return
        ;;
    --encoding)
        mapfile -t COMPREPLY < <(compgen -W "$(_rbdump_encodings)" -- "$cur")
        return
        ;;
    --format)
        mapfile -t COMPREPLY < <(compgen -W 'csv tsv json ndjson sql pgcopy xlsx box' -- "$cur")
        return
        ;;
    --sql | --dialect)
        mapfile -t COMPREPLY < <(compgen -W 'sqlite postgres mysql' -- "$cur")
        return
        ;;
    --line-ending)
        mapfile -t COMPREPLY < <(compgen -W 'lf crlf' -- "$cur")
        return
        ;;
    --quote)
        mapfile -t COMPREPLY < <(compgen -W 'all needed' -- "$cur")
        return
        ;;
    --schema | --filter)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --output | -o | --file)
        # A directory for export, the page's file for view, the workbook for export -o.
        if [[ " ${COMP_WORDS[*]} " == *" view "* || $prev != --output ]]; then
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        else
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        fi
        return
        ;;
    --null | --decimal-scale | --delimiter | --date-format | --time-format | --jobs) return ;;
    esac

    # The subcommand and the positional arguments after it (options and their values skipped).
    local command='' i word
    local -a args=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        --type | --encoding | --schema | --filter | --format | --output | -o | --file | --null | \
            --decimal-scale | --sql | --dialect | --delimiter | --line-ending | --quote | \
            --date-format | --time-format | --jobs) ((i++)) ;;
        -*) ;;
        *)
            if [[ -z $command ]]; then command=$word; else args+=("$word"); fi
            ;;
        esac
    done

    local options=$global
    case $command in
    tables) options+=' -1 --names --json --jobs' ;;
    schema) options+=' --sql --drop --json --decimal-scale' ;;
    export)
        options+=' --format --output --file --force --null --raw --decimal-scale --jobs --as-host'
        options+=' --dialect'
        options+=' --no-header --delimiter --line-ending --quote --inert-formulas --bom --date-format'
        options+=' --time-format'
        ;;
    sqlite) options+=' --force --decimal-scale --jobs' ;;
    sql) options+=' --format --null --no-header --decimal-scale --past-count --deleted --salvage' ;;
    trace) options+=' --max-calls' ;;
    view) options+=' --output --force --decimal-scale' ;;
    encodings) options+=' --json' ;;
    esac
    if [[ $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
        return
    fi
    if [[ -z $command ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
        return
    fi
    if ((${#args[@]} == 0)); then
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
    fi
    case $command in
    schema | export | view) ;;
    sqlite)
        # DB, then the SQLite file to write, then tables.
        if ((${#args[@]} == 1)); then
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return
        fi
        ;;
    *) return ;;
    esac
    local IFS=$'\n'
    mapfile -t COMPREPLY < <(compgen -W "$(_rbdump_tables "${args[0]}")" -- "$cur")
}

complete -o filenames -F _rbdump rbdump
