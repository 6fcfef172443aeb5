# bash completion for the programs of the QV set-up kit: qvinstall, tkxlate,
# insdis, insasm and inscheck. Installed as completions/qvinstall; the other
# programs' files load this one.
#
# The options are read from the program's own --help when a completion is
# asked for, so they follow the program: every word of the help that begins
# with - or -- is an option, and one written with an argument (--report FILE,
# -o FILE.INS, -C DIR) completes that argument: a directory for DIR, an INS
# file for FILE.INS, a table number for TABLE or N, a file for any other.

# The options that PROGRAM's --help names, one a line.
_qvkit_options()
{
    "$1" --help 2>/dev/null |
        grep -oE '(^|[][ ,|(])--?[A-Za-z][A-Za-z0-9-]*' |
        sed -E 's/^[][ ,|(]//' | sort -u
}

# The argument that OPTION takes by PROGRAM's --help (FILE, DIR, ...), or
# nothing for an option that takes none.
_qvkit_argument()
{
    "$1" --help 2>/dev/null |
        grep -oE -- "(^|[][ ,|(])$2[ =][A-Z][A-Z.]*([^A-Za-z]|\$)" |
        sed -E "s/^.*$2[ =]([A-Z][A-Z.]*).*\$/\\1/" | head -n 1
}

# The numbers of the tables in TKXLATE.TBL of the current directory (the
# name in any case): one for each line that begins a table, up to the
# trailer.
_qvkit_tables()
{
    local tbl
    for tbl in [Tt][Kk][Xx][Ll][Aa][Tt][Ee].[Tt][Bb][Ll]; do
        [[ -f $tbl ]] || continue
        tr -d '\r' <"$tbl" | awk 'NR > 1 && /^[ \t]*###/ { exit }
                                  NR > 1 && /^[ \t]*\*\*\*/ { print ++n }'
        return
    done
}

# Completes the argument of an option by its name in the help.
_qvkit_complete_argument()
{
    case $1 in
        DIR) _filedir -d ;;
        *.INS) _filedir '[iI][nN][sS]' ;;
        TABLE | N) COMPREPLY=($(compgen -W "$(_qvkit_tables)" -- "$cur")) ;;
        *) _filedir ;;
    esac
}

_qvkit()
{
    local cur prev words cword split
    _init_completion -s || return
    local program=${words[0]} name=${words[0]##*/}

    if [[ $prev =~ ^--?[A-Za-z][A-Za-z0-9-]*$ ]]; then
        local argument
        argument=$(_qvkit_argument "$program" "$prev")
        if [[ -n $argument ]]; then
            _qvkit_complete_argument "$argument"
            return
        fi
    fi
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_qvkit_options "$program")" -- "$cur"))
        return
    fi

    # The words before this one that are no options or their arguments.
    local i n=0 argument
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} =~ ^--?[A-Za-z][A-Za-z0-9-]*$ ]]; then
            argument=$(_qvkit_argument "$program" "${words[i]}")
            [[ -n $argument ]] && ((i++))
        elif [[ ${words[i]} == -* ]]; then
            :
        else
            ((n++))
        fi
    done

    case $name in
        qvinstall | insdis | inscheck)
            # The product's INS file (qvinstall drops the extension typed).
            _filedir '[iI][nN][sS]'
            ;;
        tkxlate)
            # INPUT OUTPUT OPTION TABLE
            case $n in
                2) COMPREPLY=($(compgen -W "A B C D E F" -- "${cur^^}")) ;;
                3) COMPREPLY=($(compgen -W "$(_qvkit_tables)" -- "$cur")) ;;
                *) _filedir ;;
            esac
            ;;
        *)
            _filedir
            ;;
    esac
} &&
    complete -F _qvkit qvinstall tkxlate insdis insasm inscheck
