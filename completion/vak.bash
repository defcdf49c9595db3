# Bash completion for vak: the command word, the switches (read from
# `vak --help`, so that they follow the program), archive names (*.vak,
# *.VAK, *.exe, *.EXE and directories) and, after the archive, the entry
# names of that archive (read from `vak lb ARCHIVE`) for the commands that
# take entry names, or files for the commands that add them.
#
# Installed as share/bash-completion/completions/vak, where bash-completion
# loads it on first use; it can also be sourced on its own. Untrusted: the
# listing of an archive, whose entry names are taken only from the lines
# of entries and never evaluated.

# The switch forms of `vak --help` without their arguments: "-a[1?0][1=0]"
# gives "-a", "-c.ext.ext" "-c", "-q<n>, -Q<n>, -q+" gives "-q", "-Q" and "-q+".
_vak_switches() {
    local program=$1 line form
    while IFS= read -r line; do
        [[ $line == " -"* ]] || continue
        line=${line# }
        # The forms end where two spaces begin the description.
        line=${line%%  *}
        local -a forms
        IFS=, read -ra forms <<<"$line"
        for form in "${forms[@]}"; do
            form=${form# }
            if [[ $form != --* ]]; then
                form=${form%%<*}
                form=${form%%\[*}
                form=${form%%.*}
            fi
            [[ -n $form ]] && printf '%s\n' "$form"
        done
    done < <("$program" --help 2>/dev/null </dev/null)
}

# The entry names of an archive, one a line: the lines of entries in the
# brief listing are the date and time (16 characters), the size field (or
# "Directory."), and the name after one space. The listing runs in a session
# of its own, so that nothing it says on the terminal reaches the screen.
_vak_entries() {
    local program=$1 archive=$2 line
    local -a run=("$program")
    command -v setsid >/dev/null 2>&1 && run=(setsid -w "$program")
    while IFS= read -r line; do
        [[ $line =~ ^.{16}\ ([.0-9]{10,}|Directory\.)\ (.+)$ ]] || continue
        printf '%s\n' "${BASH_REMATCH[2]}"
    done < <("${run[@]}" lb "$archive" </dev/null 2>/dev/null)
}

# The lines of standard input that begin with the given text, taken as
# they are (no word of them is expanded or globbed).
_vak_starting_with() {
    local prefix=$1 line
    while IFS= read -r line; do
        [[ $line == "$prefix"* ]] && printf '%s\n' "$line"
    done
}

# A word as the shell will pass it: quotes and backslashes removed.
_vak_dequote() {
    local word=$1
    case $word in
    \'*) word=${word#\'}; word=${word%\'} ;;
    \"*) word=${word#\"}; word=${word%\"} ;;
    *) word=${word//\\/} ;;
    esac
    printf '%s' "$word"
}

# Whether a word is a switch group: it begins with '-', or with '/' and
# holds no further '/' and names nothing that exists (as the program reads it).
_vak_is_switch() {
    [[ $1 == -* ]] && return 0
    [[ $1 == /* && ${1:1} != */* && ! -e $1 ]]
}

_vak() {
    local cur=${COMP_WORDS[COMP_CWORD]}
    local program=${COMP_WORDS[0]}
    COMPREPLY=()

    if ((COMP_CWORD == 1)); then
        mapfile -t COMPREPLY < <(printf '%s\n' a u m mu am ma um d x e p t l v lb c s --help --version |
                                 _vak_starting_with "$cur")
        return 0
    fi

    local command=${COMP_WORDS[1],,}

    # A word "--" ends the switches: every word after it is a name.
    local i ended=
    for ((i = 2; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && { ended=$i; break; }
    done

    # A switch: the forms the program shows; a w switch takes a directory
    # in the same group.
    if [[ -z $ended && $cur == -* ]]; then
        if [[ $cur == -w?* ]]; then
            mapfile -t COMPREPLY < <(compgen -d -- "${cur#-w}")
            COMPREPLY=("${COMPREPLY[@]/#/-w}")
            compopt -o nospace 2>/dev/null
            return 0
        fi
        mapfile -t COMPREPLY < <(_vak_switches "$program" | _vak_starting_with "$cur")
        compopt -o nospace 2>/dev/null
        return 0
    fi

    # The archive is the first word after the command word that is no
    # switch (nor the "--").
    local archive=
    for ((i = 2; i < COMP_CWORD; i++)); do
        [[ $i == "$ended" ]] && continue
        if [[ -n $ended && $i -gt $ended ]] || ! _vak_is_switch "${COMP_WORDS[i]}"; then
            archive=$(_vak_dequote "${COMP_WORDS[i]}")
            break
        fi
    done

    if [[ -z $archive ]]; then
        # Directories to go on in, and the archives and self-extractors here
        # (the program finds an archive whatever the case of its name).
        compopt -o filenames 2>/dev/null
        local file typed
        typed=$(_vak_dequote "$cur")
        mapfile -t COMPREPLY < <(compgen -d -- "$typed")
        while IFS= read -r file; do
            [[ -f $file && ( ${file,,} == *.vak || ${file,,} == *.exe ) ]] && COMPREPLY+=("$file")
        done < <(compgen -f -- "$typed")
        return 0
    fi

    case $command in
    x | e | p | t | l | v | lb | d)
        # Entry names, matched without regard to case as the program does;
        # x and e also take the directory to extract into.
        compopt -o filenames 2>/dev/null
        local name typed
        typed=$(_vak_dequote "$cur")
        local lower_typed=${typed,,}
        while IFS= read -r name; do
            [[ ${name,,} == "$lower_typed"* ]] && COMPREPLY+=("$name")
        done < <(_vak_entries "$program" "$archive")
        if [[ $command == x || $command == e ]]; then
            local dir
            # (the shell marks them with the '/' that makes them destinations)
            while IFS= read -r dir; do COMPREPLY+=("$dir"); done < <(compgen -d -- "$typed")
        fi
        ;;
    a | u | m | mu | am | ma | um | c)
        compopt -o filenames 2>/dev/null
        mapfile -t COMPREPLY < <(compgen -f -- "$(_vak_dequote "$cur")")
        ;;
    esac
    return 0
}

complete -F _vak vak
