# Checks that every .deb of the project passes, sourced by .ci/package.sh and
# .ci/pixbuf_package.sh. Each function prints what it found, or says what is
# wrong on standard error and ends the script.

# deb_file_list DEB FILE...: the package holds exactly these files (folders
# aside), named as dpkg-deb lists them (./usr/...).
deb_file_list() {
    local deb=$1 files expected
    shift
    files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sort)
    expected=$(printf '%s\n' "$@" | sort)
    if [ "$files" != "$expected" ]; then
        echo "unexpected file list:" >&2
        echo "$files" >&2
        exit 1
    fi
}

# deb_control_fields DEB: every control field a package needs has a value.
deb_control_fields() {
    local deb=$1 field value
    for field in Package Version Architecture Maintainer Section Depends Description; do
        value=$(dpkg-deb -f "$deb" "$field")
        if [ -z "$value" ]; then
            echo "control field $field is empty" >&2
            exit 1
        fi
        echo "  $field: $(head -n 1 <<<"$value")"
    done
}

# deb_lintian DEB: lintian reports nothing, the informational and pedantic
# tags included. It warns on standard error when run as root.
deb_lintian() {
    local deb=$1 report
    report=$(lintian --pedantic --display-info "$deb" 2>/dev/null) || true
    if grep -qE '^[EWIPX]: ' <<<"$report"; then
        echo "lintian --pedantic --display-info $(basename "$deb"):" >&2
        echo "$report" >&2
        exit 1
    fi
    echo "lintian --pedantic: no tag"
}
