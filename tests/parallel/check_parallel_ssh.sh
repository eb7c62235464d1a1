#!/usr/bin/env bash
# Runs the README's recipes for several machines (GNU parallel over ssh, the
# files copied there and back with rsync) against this machine, and checks
# that every file that comes back is the one a local run of the same program
# writes.
#
# The blocks are taken from README.md as they stand, so the README and this
# test cannot drift apart. The test starts an ssh server of its own on a free
# loopback port, as the current user, with a host key and a client key made
# for the run; it reaches it as two "machines", 127.0.0.1 and 127.0.0.2. The
# client's options go to parallel through PARALLEL_SSH (ssh -F with a config
# file of the test's), which parallel uses for every ssh and rsync it runs,
# so the blocks need no change. The server
# is always stopped afterwards.
#
# usage: check_parallel_ssh.sh [BUILD_DIR]   (default: build-test)
# Skips (exit 0, "skipped: ...") without sshd, ssh, parallel or rsync, or
# when the server cannot be started here.
set -u

here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
build=${1:-$source_dir/build-test}
build=$(cd "$build" 2>/dev/null && pwd) || { echo "FAILED: no build directory ${1:-build-test}"; exit 1; }
readme=$source_dir/README.md

skip() { echo "skipped: $*"; exit 0; }
fail() { echo "FAILED: $*"; exit 1; }

sshd=$(command -v sshd || { [ -x /usr/sbin/sshd ] && echo /usr/sbin/sshd; }) ||
    skip "sshd not found (Debian package: openssh-server)"
for tool in ssh ssh-keygen parallel rsync perl; do
    command -v "$tool" >/dev/null 2>&1 || skip "$tool not found"
done
for program in topcx/topcx togif/togif; do
    [ -x "$build/$program" ] || fail "$build/$program is not built"
done

# ---- the README's blocks --------------------------------------------------------
# recipe NAME: the sh block after the line "<!-- recipe NAME: ... -->".
recipe() {
    awk -v name="$1" '
        index($0, "<!-- recipe " name ":") == 1 { want = 1; next }
        want && /^```sh$/ { inside = 1; next }
        inside && /^```$/ { exit }
        inside { print }
    ' "$readme"
}
for name in ssh-topcx ssh-togif ssh-topcx-basefile; do
    block=$(recipe "$name")
    case $block in
        *"--sshloginfile hosts"*) ;;
        *) fail "README.md has no block '$name' that reads the hosts file" ;;
    esac
done

# ---- scratch folder, keys, server ---------------------------------------------
tmp_parent=${TMPDIR:-/tmp}
case $tmp_parent in *[[:space:]]*) tmp_parent=/tmp ;; esac  # PARALLEL_SSH is split at spaces
tmp=$(mktemp -d "$tmp_parent/check_parallel_ssh.XXXXXX") || fail "cannot make a scratch folder"
sshd_pid=
made_privsep_dir=
cleanup() {
    if [ -n "$sshd_pid" ]; then
        kill "$sshd_pid" 2>/dev/null
        wait "$sshd_pid" 2>/dev/null
    fi
    [ -n "$made_privsep_dir" ] && rmdir "$made_privsep_dir" 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

user=$(id -un)
ssh-keygen -q -t ed25519 -N '' -C check_parallel_ssh -f "$tmp/host_key" || fail "ssh-keygen failed"
ssh-keygen -q -t ed25519 -N '' -C check_parallel_ssh -f "$tmp/client_key" || fail "ssh-keygen failed"

# The "installed" programs: a folder on the server's PATH.
mkdir "$tmp/bin" && ln -s "$build/topcx/topcx" "$build/togif/togif" "$tmp/bin/" || fail "cannot make $tmp/bin"

# As root, sshd wants its privilege separation folder (the service makes it
# at boot); without root it needs none, and it can log in only as this user.
if [ "$(id -u)" = 0 ] && [ ! -d /run/sshd ]; then
    mkdir -m 0755 /run/sshd 2>/dev/null && made_privsep_dir=/run/sshd
fi

start_sshd() {
    cat >"$tmp/sshd_config" <<EOF
ListenAddress 127.0.0.1:$1
ListenAddress 127.0.0.2:$1
HostKey $tmp/host_key
PidFile $tmp/sshd.pid
AuthorizedKeysFile $tmp/client_key.pub
AllowUsers $user
PermitRootLogin prohibit-password
AuthenticationMethods publickey
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
UseDNS no
PrintMotd no
PrintLastLog no
MaxStartups 64
MaxSessions 64
SetEnv PATH=$tmp/bin:/usr/local/bin:/usr/bin:/bin
EOF
    : >"$tmp/sshd.log"
    "$sshd" -D -f "$tmp/sshd_config" -E "$tmp/sshd.log" &
    sshd_pid=$!
    for _ in $(seq 100); do
        grep -q 'Server listening on' "$tmp/sshd.log" && return 0
        if ! kill -0 "$sshd_pid" 2>/dev/null; then
            wait "$sshd_pid" 2>/dev/null
            sshd_pid=
            return 1
        fi
        sleep 0.1
    done
    return 1
}
started=
for _ in $(seq 20); do
    port=$((20000 + RANDOM % 40000))
    if start_sshd "$port"; then
        started=1
        break
    fi
    grep -q 'Address already in use' "$tmp/sshd.log" || break
done
[ -n "$started" ] || { cat "$tmp/sshd.log"; skip "cannot start sshd here"; }

# The client's options in a file of their own: parallel repeats the ssh
# command for every file it copies, within one command line.
cat >"$tmp/ssh_config" <<EOF
Host *
  Port $port
  IdentityFile $tmp/client_key
  IdentitiesOnly yes
  BatchMode yes
  StrictHostKeyChecking no
  UserKnownHostsFile /dev/null
  LogLevel ERROR
  ConnectTimeout 10
EOF
export PARALLEL_SSH="ssh -F $tmp/ssh_config"
hosts=
for host in 127.0.0.1 127.0.0.2; do
    found=$($PARALLEL_SSH "$host" 'command -v topcx' 2>"$tmp/ssh.err") || continue
    [ "$found" = "$tmp/bin/topcx" ] ||
        fail "over ssh, topcx is '$found', not $tmp/bin/topcx (does a shell startup file set PATH?)"
    hosts="${hosts}2/$host"$'\n'
done
[ -n "$hosts" ] || { cat "$tmp/ssh.err" "$tmp/sshd.log"; fail "cannot log in to the test's sshd on port $port"; }

# Local parallel keeps its state under HOME; the server's side works under
# the login's home folder, as on any machine: what the recipes leave there
# is checked below.
mkdir "$tmp/home" || fail "cannot make $tmp/home"
remote_home=$(getent passwd "$user" | cut -d: -f6)
[ -n "$remote_home" ] || remote_home=$HOME
ls -A "$remote_home/.parallel/tmp" 2>/dev/null | sort >"$tmp/before"

# ---- inputs -----------------------------------------------------------------------
# output_name NAME EXT: the name the programs write for NAME, worked out here
# on its own: the extension cut (not a full stop at the start of the file
# name), the file name upper-cased (ASCII letters only), EXT added.
output_name() {
    local dir base
    case $1 in */*) dir=${1%/*}/ base=${1##*/} ;; *) dir= base=$1 ;; esac
    case $base in ?*.*) base=${base%.*} ;; esac
    printf '%s%s.%s' "$dir" "$(printf '%s' "$base" | LC_ALL=C tr a-z A-Z)" "$2"
}

# Distinct GIF files: the sample with its first palette entry changed, so a
# file that came back under another file's name would be seen.
make_gif() {
    mkdir -p "$(dirname "$1")" || return 1
    cp "$source_dir/sample/SAMPLE.GIF" "$1" || return 1
    printf "\\$(printf %03o "$2")" | dd of="$1" bs=1 seek=13 conv=notrunc 2>/dev/null
}

work=$tmp/work
mkdir "$work" || fail "cannot make $work"
cd "$work" || fail "cannot enter $work"
printf '%s' "$hosts" >hosts
names=(
    'pics/photo.gif'
    'pics/Beach Day.GIF'
    'pics/my trip/2024.03.01-party.gif'
    "pics/my trip/it's \"one\" \$HOME & more.gif"
    'pics/.hidden.gif'
    $'pics/two\nlines.gif'
    $'pics/caf\xe9.gif'
    'pics/-dash.Gif'
)
for i in $(seq 100 126); do
    names+=("pics/batch/frame $i.gif")
done
i=0
for name in "${names[@]}"; do
    make_gif "$name" $((i % 256)) || fail "cannot write $name"
    i=$((i + 1))
done
# A file that fails: its batch goes on, its job counts as failed.
printf 'not a picture\n' >pics/broken.gif

# reference DIR PROGRAM: a copy of DIR converted locally, one name a
# run, into ref/DIR.
reference() {
    mkdir -p ref && cp -a "$1" ref/ || return 1
    (cd ref && find "$1" -type f -print0 | while IFS= read -r -d '' f; do
        "$build/$2/$2" -q -- "$f" 2>/dev/null
    done)
    return 0
}
# compare DIR EXT: the EXT files in DIR are those in ref/DIR, byte for byte.
compare() {
    (cd ref && find "$1" -type f -name "*.$2" -print0 | sort -z) >"$tmp/want"
    find "$1" -type f -name "*.$2" -print0 | sort -z >"$tmp/got"
    [ -s "$tmp/want" ] || fail "the local run wrote no .$2 file"
    cmp -s "$tmp/want" "$tmp/got" || {
        echo "expected:"; tr '\0' '\n' <"$tmp/want"; echo "came back:"; tr '\0' '\n' <"$tmp/got"
        fail "$3: the .$2 files that came back are not those of a local run"
    }
    while IFS= read -r -d '' f; do
        cmp -s "$f" "ref/$f" || fail "$3: $f differs from the local run's"
    done <"$tmp/got"
    echo "$3: $(tr -cd '\0' <"$tmp/got" | wc -c) .$2 files came back as a local run writes them"
}

# run NAME [VAR=VALUE]...: runs the README's block NAME here, with these
# variables set; its status is parallel's.
run() {
    local started=$SECONDS
    local name=$1
    shift
    recipe "$name" >"$tmp/$name.sh"
    env HOME="$tmp/home" "$@" bash "$tmp/$name.sh" >"$tmp/$name.out" 2>"$tmp/$name.err"
    local status=$?
    echo "$name: parallel ran for $((SECONDS - started)) s"
    return $status
}
# expect_one_failure NAME STATUS FILE: the block ended with one failed job,
# and an error line names FILE.
expect_one_failure() {
    [ "$2" -eq 1 ] || { cat "$tmp/$1.err"; fail "$1: parallel exited with $2, not 1 (one job with a failing file)"; }
    grep -q "$3: Fatal error - " "$tmp/$1.err" || { cat "$tmp/$1.err"; fail "$1: no error line for $3"; }
}

reference pics topcx || fail "cannot make the local PCX files"
for name in "${names[@]}"; do
    [ -f "ref/$(output_name "$name" PCX)" ] || fail "the local run wrote no $(output_name "$name" PCX)"
done

run ssh-topcx
expect_one_failure ssh-topcx $? 'pics/broken.gif'
compare pics PCX ssh-topcx

# togif: the PCX files that topcx wrote, two under other spellings.
mkdir pcx || fail "cannot make pcx/"
(cd ref && find pics -name '*.PCX' -print0 | xargs -0 cp --parents -t "$work/pcx") || fail "cannot copy the PCX files"
rm -rf pics ref && mv pcx/pics pics && rmdir pcx || fail "cannot lay out the PCX inputs"
mv pics/PHOTO.PCX pics/photo.pcx &&
    mv "pics/my trip/2024.03.01-PARTY.PCX" "pics/my trip/2024.03.01-party.Pcx" || fail "cannot rename the PCX inputs"
printf 'short\n' >pics/broken.pcx
reference pics togif || fail "cannot make the local GIF files"
run ssh-togif
expect_one_failure ssh-togif $? 'pics/broken.pcx'
compare pics GIF ssh-togif

# Sending the build along: the block's src is a folder holding build/.
rm -rf pics ref
i=0
for name in "${names[@]}"; do
    make_gif "$name" $(((i + 7) % 256)) || fail "cannot write $name"
    i=$((i + 1))
done
printf 'not a picture\n' >pics/broken.gif
reference pics topcx || fail "cannot make the local PCX files"
if [ -e "$remote_home/topcx-work" ]; then
    echo "ssh-topcx-basefile: not run: $remote_home/topcx-work is there already"
else
    mkdir -p "$tmp/src/build/topcx" && cp "$build/topcx/topcx" "$tmp/src/build/topcx/" || fail "cannot copy topcx"
    run ssh-topcx-basefile src="$tmp/src"
    expect_one_failure ssh-topcx-basefile $? 'pics/broken.gif'
    compare pics PCX ssh-topcx-basefile
    [ ! -e "$remote_home/topcx-work" ] || { ls -lAR "$remote_home/topcx-work"; fail "ssh-topcx-basefile left $remote_home/topcx-work"; }
    cmp -s "$tmp/src/build/topcx/topcx" "$build/topcx/topcx" || fail "ssh-topcx-basefile changed the local build"
fi

# --cleanup took away every work folder the jobs made.
ls -A "$remote_home/.parallel/tmp" 2>/dev/null | sort >"$tmp/after"
left=$(comm -13 "$tmp/before" "$tmp/after" | grep -v '^sshlogin$')
[ -z "$left" ] || fail "the recipes left work folders in $remote_home/.parallel/tmp: $left"

echo "ok: the README's ssh recipes over $(printf '%s' "$hosts" | wc -l) loopback machine(s), port $port"
