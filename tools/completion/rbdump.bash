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
        printf '%s\n' raw CP850 CP437 CP852 CP1252 ISO-8859-1 ISO-8859-15 UTF-8
        iconv -l 2>/dev/null | tr -s ', ' '\n\n' | sed -n 's|//*$||p'
    } | sort -u
}

_rbdump() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
    local global='--type --encoding --schema --filter --help --version'
    local commands='tables schema export trace'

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
        mapfile -t COMPREPLY < <(compgen -W 'csv tsv json ndjson' -- "$cur")
        return
        ;;
    --schema | --filter)
        mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        return
        ;;
    --output)
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
        return
        ;;
    --null | --decimal-scale) return ;;
    esac

    # The subcommand and the positional arguments after it (options and their values skipped).
    local command='' i word
    local -a args=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        word=${COMP_WORDS[i]}
        case $word in
        --type | --encoding | --schema | --filter | --format | --output | --null | --decimal-scale) ((i++)) ;;
        -*) ;;
        *)
            if [[ -z $command ]]; then command=$word; else args+=("$word"); fi
            ;;
        esac
    done

    local options=$global
    case $command in
    tables) options+=' -1 --names' ;;
    export) options+=' --format --output --null --raw --decimal-scale --as-host' ;;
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
    schema) ((${#args[@]} > 1)) && return ;;
    export) ;;
    *) return ;;
    esac
    local IFS=$'\n'
    mapfile -t COMPREPLY < <(compgen -W "$(_rbdump_tables "${args[0]}")" -- "$cur")
}

complete -o filenames -F _rbdump rbdump
