# bash completion for the programs of the QV set-up kit: qvinstall, tkxlate,
# insdis, insasm and inscheck. Installed as completions/qvinstall; the other
# programs' files load this one.
#
# The options are read from the program's own --help when a completion is
# asked for, so they follow the program: every word of the help that begins
# with - or -- is an option, and one written with an argument (--report FILE,
# -o FILE.INS, -C DIR, -f, --from FORM) completes that argument by its name:
# a directory for DIR, an INS file for FILE.INS, a table number of
# `tkxlate --list` for N or TABLE, the words the help lists under it (FORM:
# tk, pc, ...), nothing for an extension (.EXT), a file for any other.

# The options that PROGRAM's --help names, one a line.
_qvkit_options()
{
    "$1" --help 2>/dev/null |
        grep -oE '(^|[][ ,|(])--?[A-Za-z][A-Za-z0-9-]*' |
        sed -E 's/^[][ ,|(]//' | sort -u
}

# The name of the argument that OPTION takes by PROGRAM's --help (FILE, DIR,
# FORM, ...), for the option alone or beside its other spelling
# ("-f, --from FORM"); nothing for an option that takes none.
_qvkit_argument()
{
    "$1" --help 2>/dev/null |
        sed -nE "s/^(.*[][ ,|(])?$2(, --[A-Za-z0-9-]+)?[ =](\.?[A-Z][A-Z.]*)([^A-Za-z].*)?\$/\\3/p" |
        head -n 1
}

# The words that PROGRAM's --help lists for the argument NAME of OPTION: on
# the line that describes the option and the lines below it (up to the next
# option that does not take NAME), a word in lower case that two blanks
# follow.
_qvkit_values()
{
    "$1" --help 2>/dev/null | awk -v opt="$2" -v name="$3" '
        !on {
            if ($0 !~ ("^ +" opt "(, --[A-Za-z0-9-]+)? " name) && $0 !~ ("^ +-[A-Za-z], " opt " " name)) next
            on = 1
        }
        on && /^ *-/ && index($0, " " name) == 0 { exit }
        on && !/^ / { exit }
        {
            line = $0
            sub(/^ *(-[A-Za-z], )?--?[A-Za-z0-9-]+ [A-Z]+/, "", line)
            if (match(line, /^ *[a-z0-9]+  +[^ ]/)) { sub(/^ */, "", line); sub(/ .*/, "", line); print line }
        }'
}

# The numbers of the tables that tkxlate finds in TKXLATE.TBL.
_qvkit_tables()
{
    "$1" --list 2>/dev/null | awk '/^[0-9]+ / { print $1 }'
}

# Completes the argument NAME of OPTION.
_qvkit_complete_argument()
{
    local program=$1 option=$2 name=$3 values
    case $name in
        DIR) _filedir -d ;;
        *.INS) _filedir '[iI][nN][sS]' ;;
        N | TABLE) COMPREPLY=($(compgen -W "$(_qvkit_tables "$program")" -- "$cur")) ;;
        .*) ;;
        *)
            values=$(_qvkit_values "$program" "$option" "$name")
            if [[ -n $values ]]; then
                COMPREPLY=($(compgen -W "$values" -- "$cur"))
            else
                _filedir
            fi
            ;;
    esac
}

_qvkit()
{
    local cur prev words cword split
    _init_completion -s || return
    local program=${words[0]} name=${words[0]##*/}

    local argument
    if [[ $prev =~ ^--?[A-Za-z][A-Za-z0-9-]*$ ]]; then
        argument=$(_qvkit_argument "$program" "$prev")
        if [[ -n $argument ]]; then
            _qvkit_complete_argument "$program" "$prev" "$argument"
            return
        fi
    fi
    $split && return

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W "$(_qvkit_options "$program")" -- "$cur"))
        return
    fi

    # The words before this one that are no options or their arguments, and
    # whether an option came before.
    local i n=0 options=false
    for ((i = 1; i < cword; i++)); do
        if [[ ${words[i]} =~ ^--?[A-Za-z][A-Za-z0-9-]*$ ]]; then
            options=true
            argument=$(_qvkit_argument "$program" "${words[i]}")
            [[ -n $argument ]] && ((i++))
        elif [[ ${words[i]} == -?* ]]; then
            options=true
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
            # The old form, without options: INPUT OUTPUT OPTION TABLE.
            if $options || ((n < 2)); then
                _filedir
            elif ((n == 2)); then
                COMPREPLY=($(compgen -W "A B C D E F" -- "${cur^^}"))
            elif ((n == 3)); then
                COMPREPLY=($(compgen -W "$(_qvkit_tables "$program")" -- "$cur"))
            fi
            ;;
        *)
            _filedir
            ;;
    esac
} &&
    complete -F _qvkit qvinstall tkxlate insdis insasm inscheck
