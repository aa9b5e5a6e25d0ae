# bash completion for razedir: its switches, and the names of directories
# in the program's own path syntax (a C: drive, \ or / between names).

# The switch arguments that start like $1: each switch letter behind the
# switch character $1 begins with, upper case after / and lower case after
# - unless the word already shows a letter's case.
_razedir_switches()
{
    local lead=${1:0:1} letters=FHQVY i
    case ${1:1:1} in
    [a-z]) letters=fhqvy ;;
    '') [[ $lead == - ]] && letters=fhqvy ;;
    esac
    for ((i = 0; i < ${#letters}; i++)); do
        [[ $lead${letters:i:1} == "$1"* ]] && COMPREPLY+=("$lead${letters:i:1}")
    done
}

# The directories whose names complete the path $1, as the program reads
# it, each with a separator behind it: real directories only, since the
# program never takes a symbolic link for one, and names that begin with
# a dot only where $1's last name does.
_razedir_directories()
{
    local drive= path=$1
    if [[ $path == [Cc]:* ]]; then
        drive=${path:0:2}
        path=${path:2}
    fi
    local typed_dir= name=$path sep=/
    if [[ $path == *[\\/]* ]]; then
        typed_dir=${path%[\\/]*}
        sep=${path:${#typed_dir}:1}
        typed_dir+=$sep
        name=${path:${#typed_dir}}
    fi
    local host_dir=${typed_dir//\\//} entry base
    local restore
    restore=$(shopt -p nullglob dotglob nocaseglob)
    shopt -s nullglob dotglob
    shopt -u nocaseglob
    for entry in "${host_dir:-./}"*; do
        base=${entry##*/}
        [[ $base == . || $base == .. ]] && continue
        [[ $base == .* && $name != .* ]] && continue
        [[ $base == "$name"* && -d $entry && ! -L $entry ]] || continue
        COMPREPLY+=("$drive$typed_dir$base$sep")
    done
    eval "$restore"
}

# $1 written as it must follow text typed inside the quote $2 (', " or
# none), so that the shell reads it back as $1.
_razedir_quote()
{
    case $2 in
    "'") printf '%s' "${1//\'/\'\\\'\'}" ;;
    '"')
        local s=${1//\\/\\\\}
        s=${s//\"/\\\"}
        s=${s//\$/\\\$}
        printf '%s' "${s//\`/\\\`}"
        ;;
    *) [[ -n $1 ]] && printf '%q' "$1" ;;
    esac
}

_razedir()
{
    # The word under the cursor, read from the line itself: bash splits
    # words at the colon of C:, and gives them with their quotes.  While
    # reading it, note where readline's own word begins (after a quote
    # still open, or else after the last word-break character outside
    # quotes), since that part is what each completion replaces.
    local line=${COMP_LINE:0:COMP_POINT} i c
    local start=0 word= quote= quote_start=0 break_at=0
    for ((i = 0; i < ${#line}; i++)); do
        c=${line:i:1}
        if [[ $quote == "'" ]]; then
            if [[ $c == "'" ]]; then quote=; else word+=$c; fi
        elif [[ $quote == '"' ]]; then
            if [[ $c == '"' ]]; then
                quote=
            elif [[ $c == \\ && ${line:i+1:1} == [\\\"\$\`] ]]; then
                word+=${line:i+1:1}
                ((i++))
            else
                word+=$c
            fi
        elif [[ $c == \\ ]]; then
            word+=${line:i+1:1}
            ((i++))
        elif [[ $c == [\'\"] ]]; then
            quote=$c
            quote_start=$((i + 1))
        elif [[ $c == [[:blank:]] ]]; then
            word=
            start=$((i + 1))
            break_at=$start
        else
            word+=$c
            [[ $COMP_WORDBREAKS == *"$c"* ]] && break_at=$((i + 1))
        fi
    done
    local replaced=$break_at
    [[ -n $quote ]] && replaced=$quote_start

    local candidates=()
    COMPREPLY=()
    if [[ $word == [/-]* ]]; then
        _razedir_switches "$word"
    else
        _razedir_directories "$word"
        ((${#COMPREPLY[@]})) && compopt -o nospace 2>/dev/null
    fi
    # Each candidate as typed: the word's own text, then the rest quoted
    # as the open quote needs, less what readline does not replace.
    candidates=("${COMPREPLY[@]}")
    COMPREPLY=()
    local typed=${line:start} rest
    for c in "${candidates[@]}"; do
        rest=$(_razedir_quote "${c:${#word}}" "$quote")
        COMPREPLY+=("${typed:replaced-start}$rest")
    done
}

complete -F _razedir razedir
