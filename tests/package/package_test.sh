#!/usr/bin/env bash
# The Debian package as an operator gets it: built by the package target, unpacked with
# dpkg-deb -x into a temporary root (twice, the second time over the first), and run from
# there without installing: the game service on a free loopback port, and through the
# `huanshu` command an instance whose run directory holds links to the unpacked programs,
# the host in script mode connecting the plug-in to that service. Also the command's
# answers to a half-written environment file and to bad run directories.
#   package_test.sh BUILD_DIR CMAKE
set -euo pipefail
build=$1 cmake=${2:-cmake}
tmp=$(mktemp -d)
service_pid=
cleanup() {
  [ -n "$service_pid" ] && kill "$service_pid" 2>/dev/null || true
  chmod -R u+w "$tmp" 2>/dev/null || true
  rm -rf "$tmp"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Reads lines from descriptor FD (appending them to FILE) until one matches PATTERN;
# false when none comes within SECONDS of the previous one.
read_until() {
  local fd=$1 file=$2 pattern=$3 seconds=$4 line
  while IFS= read -r -t "$seconds" -u "$fd" line; do
    printf '%s\n' "$line" >>"$file"
    [[ $line =~ $pattern ]] && return 0
  done
  return 1
}

"$cmake" --build "$build" --parallel "${HS_JOBS:-3}" --target package >/dev/null
debs=("$build"/huanshu_*_amd64.deb)
deb=${debs[0]}
[ -f "$deb" ] || fail "no huanshu_<version>_amd64.deb in $build"
version=$(dpkg-deb -f "$deb" Version)
[ "$(basename "$deb")" = "huanshu_${version}_amd64.deb" ] || fail "package file name $(basename "$deb")"
depends=$(dpkg-deb -f "$deb" Depends)
for d in libqt6core6 libqt6websockets6 libsqlite3-0 libcurl4 nodejs qt6-qpa-plugins espeak-ng-data; do
  [[ $depends == *"$d"* ]] || fail "Depends lacks $d: $depends"
done

# Unpacked twice over itself: the same tree.
root=$tmp/root
dpkg-deb -x "$deb" "$root"
listing() { (cd "$root" && find . -printf '%p %y %m %s\n' | LC_ALL=C sort); }
first=$(listing)
dpkg-deb -x "$deb" "$root"
[ "$(listing)" = "$first" ] || fail "a second unpacking changed the tree"
lib=$root/usr/lib/huanshu
for f in Core.exe Message.DLL 幻枢.xx.dll UpLoad.exe game-service msc.so msc_speaker \
         幻枢/Expand/silk_encoder 幻枢/Expand/node_modules/silk-wasm/package.json; do
  [ -e "$lib/$f" ] || fail "the package lacks usr/lib/huanshu/$f"
done
for unit in huanshu@.service huanshu-game.service; do
  u=$root/usr/lib/systemd/system/$unit
  [ -f "$u" ] || fail "the package lacks $unit"
  exe=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$u")
  [ -x "$root$exe" ] || fail "$unit starts $exe, which the package does not hold"
done
grep -q 'StateDirectory=huanshu huanshu/%i' "$root/usr/lib/systemd/system/huanshu@.service" || fail "instance state dir"
grep -q -- '--db /var/lib/huanshu/game-service.db' "$root/usr/lib/systemd/system/huanshu-game.service" ||
  fail "the game service's database is not under /var/lib"
[ -f "$root/usr/share/doc/huanshu/LICENSE" ] || fail "documents"
# The installed README's links reach the installed documents, the deployment's among them.
doc=$root/usr/share/doc/huanshu
links=$(grep -o '](docs/[^)]*)' "$doc/README.md" | sed 's/^](\(.*\))$/\1/' | sort -u)
for l in $links; do [ -f "$doc/$l" ] || fail "README.md links $l, which is not installed"; done
for d in settings.md commands.md game.md game-service-deployment.md; do
  grep -qx "docs/$d" <<<"$links" || fail "README.md does not link docs/$d"
done
# Stripped programs: no debug sections in the package.
for f in Core.exe game-service 幻枢.xx.dll; do
  ! readelf -S "$lib/$f" | grep -q '\.debug_' || fail "$f is not stripped"
done
# The game service reads the operator's rules from /etc, a conffile.
grep -q -- '--rules /etc/huanshu/game-rules.ini' "$root/usr/lib/systemd/system/huanshu-game.service" ||
  fail "the game service's rules are not /etc/huanshu/game-rules.ini"
cmp -s "$root/etc/huanshu/game-rules.ini" "$lib/game-rules.ini" || fail "the rules in /etc differ from the defaults"
[ "$(dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles)" = /etc/huanshu/game-rules.ini ] || fail "conffiles"
"$lib/Core.exe" --version | grep -q "^Core.exe $version\$" || fail "Core.exe --version"
"$lib/game-service" --help | grep -q -- '--db PATH' || fail "game-service --help"

# The unpacked game service on a free loopback port, its database where it is told.
key=PackageLinkKey16
mkdir -p "$tmp/var"
mkfifo "$tmp/service.fifo"
HS_LINK_KEY=$key "$lib/game-service" --port 0 --db "$tmp/var/game-service.db" --no-console \
  >"$tmp/service.fifo" 2>"$tmp/service.err" &
service_pid=$!
exec 4<"$tmp/service.fifo"
read_until 4 "$tmp/service.out" '^listening 127.0.0.1:' 10 || fail "the game service did not listen: $(cat "$tmp/service.err")"
port=$(sed -n 's/^listening 127.0.0.1:\([0-9]*\)$/\1/p' "$tmp/service.out" | head -1)
[ -f "$tmp/var/game-service.db" ] || fail "the game service's database was not made"

# An instance through the `huanshu` command: its config.ini written as UTF-8, as an editor
# would, is converted at start; the plug-in reaches the service and keeps its data in
# the instance's run directory, not beside the programs.
inst=$tmp/var/huanshu/one
mkdir -p "$inst/幻枢"
printf '[基本配置]\r\n机器人QQ=10000\r\n[服务]\r\n服务器=127.0.0.1\r\n端口=%s\r\n密钥=%s\r\n' "$port" "$key" \
  >"$inst/幻枢/config.ini"
mkfifo "$tmp/in" "$tmp/out"
QT_QPA_PLATFORM=offscreen "$root/usr/bin/huanshu" run --run-dir "$inst" -- --script <"$tmp/in" \
  >"$tmp/out" 2>"$tmp/host.err" &
host_pid=$!
exec 3>"$tmp/in" 5<"$tmp/out"
printf '{"call": "info"}\n{"call": "set"}\n' >&3
connected=0
for _ in $(seq 1 100); do  # at most 100 turns of the host's loop of 100 ms, each answered
  printf '{"wait": 100}\n{"turn": 1}\n' >&3
  read_until 5 "$tmp/host.out" '"error"' 10 || fail "the host stopped answering: $(cat "$tmp/host.err")"
  if grep -q '连接服务器成功' "$tmp/host.err"; then connected=1; break; fi
done
exec 3>&-
cat <&5 >>"$tmp/host.out"
wait "$host_pid" || fail "the host ended with $?: $(cat "$tmp/host.err")"
((connected)) || fail "the plug-in did not connect to the game service: $(cat "$tmp/host.err")"
grep -q '"export":"info","result":"Talvex幻枢' "$tmp/host.out" || fail "info: $(cat "$tmp/host.out")"
grep -q 'config.ini 已由UTF-8转换为GBK，原文件保存为 config.ini.utf8.bak' "$tmp/host.err" ||
  fail "no conversion row: $(cat "$tmp/host.err")"
[ -f "$inst/幻枢/config.ini.utf8.bak" ] || fail "the original config.ini was not kept"
[ "$(iconv -f GBK -t UTF-8 "$inst/幻枢/config.ini" | tr -d '\r' | grep '^端口=')" = "端口=$port" ] ||
  fail "config.ini was not converted to GBK"
[ -L "$inst/Core.exe" ] && [ "$(readlink -f "$inst/Core.exe")" = "$(readlink -f "$lib/Core.exe")" ] ||
  fail "the instance does not hold a link to the host"
[ ! -e "$lib/幻枢/config.ini" ] && [ ! -e "$lib/幻枢/Tmpup" ] || fail "data was written beside the programs"

# The command's answers to what an operator may get wrong.
expect() {  # expect STATUS TEXT -- command...
  local status=$1 text=$2; shift 3
  local out rc=0
  out=$("$@" 2>&1) || rc=$?
  [ "$rc" = "$status" ] || fail "$* ended with $rc, not $status: $out"
  [[ $out == *"$text"* ]] || fail "$* said: $out"
}
hs=$root/usr/bin/huanshu
expect 78 "neither HUANSHU_ONEBOT_URL nor HUANSHU_ONEBOT_LISTEN" -- env -u HUANSHU_ONEBOT_URL "$hs" --run-dir "$tmp/two" --service
expect 78 "is no ws:// or wss:// address" -- env HUANSHU_ONEBOT_URL='ws:' "$hs" run --run-dir "$tmp/two" --service
expect 78 "is no [HOST:]PORT" -- env HUANSHU_ONEBOT_LISTEN='127.0.0.1:' "$hs" run --run-dir "$tmp/two" --service
# A listener with the template's empty token: a configuration error, not restarted.
expect 78 "needs an access token" -- env HUANSHU_ONEBOT_LISTEN=127.0.0.1:1 ONEBOT_ACCESS_TOKEN= "$hs" run --run-dir "$tmp/two" --service
# Alone, an instance's name starts nothing (the demo is the repository's scripts/run.sh).
expect 2 "the demo is scripts/run.sh" -- "$hs" run --run-dir "$tmp/two"
expect 2 "the demo is scripts/run.sh" -- "$hs" two
expect 78 "set only one" -- env HUANSHU_ONEBOT_URL=ws://127.0.0.1:1/ HUANSHU_ONEBOT_LISTEN=1 "$hs" --run-dir "$tmp/two" --service
expect 1 "letters, digits" -- "$hs" ../etc --layout-only
ln -s "$tmp/nowhere" "$tmp/dangling"
expect 1 "is a link to nothing" -- "$hs" --run-dir "$tmp/dangling" --layout-only
printf x >"$tmp/afile"
expect 1 "cannot create the run directory" -- "$hs" --run-dir "$tmp/afile" --layout-only
# A run directory that is a link to a folder is laid out through the link.
mkdir "$tmp/real"; ln -s "$tmp/real" "$tmp/linked"
expect 0 "" -- "$hs" --run-dir "$tmp/linked" --layout-only
[ -L "$tmp/real/Core.exe" ] && [ -d "$tmp/real/幻枢/Runtime" ] || fail "the linked run directory was not laid out"
# A new service instance gets 服务/自动重连=1 and no update check (服务/更新页 empty);
# an existing config.ini is left alone.
expect 0 "" -- env HUANSHU_ONEBOT_URL=ws://127.0.0.1:1/ HUANSHU_GAME_ENV="$tmp/no-game.env" "$hs" --run-dir "$tmp/three" --service --layout-only
[ "$(iconv -f GBK -t UTF-8 "$tmp/three/幻枢/config.ini")" = "$(printf '[服务]\r\n自动重连=1\r\n更新页=\r')" ] ||
  fail "a new instance's config.ini: $(cat -A "$tmp/three/幻枢/config.ini")"
printf 'operator' >"$tmp/three/幻枢/config.ini"
expect 0 "" -- env HUANSHU_ONEBOT_URL=ws://127.0.0.1:1/ "$hs" --run-dir "$tmp/three" --service --layout-only
[ "$(cat "$tmp/three/幻枢/config.ini")" = operator ] || fail "an existing config.ini was changed"
# The game service's first start gives it a key of its own (the installed key is public),
# kept at the next start and with the other lines; a new instance takes it into 服务/密钥.
cp "$root/usr/share/huanshu/game.env" "$tmp/game.env"
HUANSHU_GAME_ENV="$tmp/game.env" "$lib/huanshu-game-key" 2>/dev/null || fail "huanshu-game-key"
made=$(sed -n 's/^HS_LINK_KEY=//p' "$tmp/game.env")
[[ $made =~ ^[A-Za-z0-9]{16}$ ]] || fail "the game's key: '$made'"
grep -q '^HUANSHU_GAME_PORT=9999$' "$tmp/game.env" || fail "the other lines of game.env were not kept"
[ "$(stat -c %a "$tmp/game.env")" = 640 ] || fail "game.env is not mode 640"
HUANSHU_GAME_ENV="$tmp/game.env" "$lib/huanshu-game-key" 2>/dev/null || fail "huanshu-game-key, again"
[ "$(sed -n 's/^HS_LINK_KEY=//p' "$tmp/game.env")" = "$made" ] || fail "the game's key changed at the next start"
expect 0 "" -- env HUANSHU_ONEBOT_URL=ws://127.0.0.1:1/ HUANSHU_GAME_ENV="$tmp/game.env" "$hs" --run-dir "$tmp/four" --service --layout-only
[ "$(iconv -f GBK -t UTF-8 "$tmp/four/幻枢/config.ini")" = "$(printf '[服务]\r\n自动重连=1\r\n更新页=\r\n密钥=%s\r' "$made")" ] ||
  fail "a new instance's key: $(cat -A "$tmp/four/幻枢/config.ini")"
# The operator's commands on the unpacked tree: an instance made by `huanshu new` (its
# settings from the game service's environment file), read and written through the
# settings' table, granted a group through the plug-in, and its state while it runs.
export HUANSHU_ETC=$tmp/etc HUANSHU_STATE=$tmp/state HUANSHU_GAME_ENV=$tmp/game-op.env
mkdir -p "$HUANSHU_ETC" "$HUANSHU_STATE"
printf 'HS_LINK_KEY=%s\nHUANSHU_GAME_PORT=%s\n' "$key" "$port" >"$HUANSHU_GAME_ENV"
printf 'op-token-1\n' >"$tmp/token"
for c in new set get grant grants status run; do
  "$hs" "$c" --help | grep -q "^usage: huanshu $c" || fail "huanshu $c --help"
done
url=ws://127.0.0.1:1/
expect 2 "give --robot QQ and --master QQ" -- "$hs" new main --robot 10000 --onebot-url "$url"
expect 1 "'10a' is no account number" -- "$hs" new main --robot 10a --master 10001 --onebot-url "$url"
expect 2 "give one of --onebot-url" -- "$hs" new main --robot 10000 --master 10001
expect 2 "give one of --onebot-url" -- "$hs" new main --robot 10000 --master 10001 --onebot-url "$url" --onebot-listen 8080
expect 1 "is no ws:// or wss:// address" -- "$hs" new main --robot 10000 --master 10001 --onebot-url http://x/
expect 1 "--onebot-listen needs --token-file" -- "$hs" new main --robot 10000 --master 10001 --onebot-listen 8080
expect 2 "unknown option --robots" -- "$hs" new main --robots 10000
[ -z "$(find "$HUANSHU_ETC" "$HUANSHU_STATE" -mindepth 1)" ] || fail "a refused new left files: $(find "$HUANSHU_ETC" "$HUANSHU_STATE")"
expect 0 "made the instance main" -- "$hs" new main --robot 10000 --master 10001 --onebot-url "$url" --token-file "$tmp/token"
env_file=$HUANSHU_ETC/main.env
[ "$(stat -c %a "$env_file")" = 600 ] || fail "main.env is mode $(stat -c %a "$env_file")"
grep -qx "HUANSHU_ONEBOT_URL=$url" "$env_file" && grep -qx 'ONEBOT_ACCESS_TOKEN=op-token-1' "$env_file" ||
  fail "main.env: $(cat "$env_file")"
config=$HUANSHU_STATE/main/幻枢/config.ini
[ "$(stat -c %a "$config")" = 600 ] || fail "config.ini is mode $(stat -c %a "$config")"
[ "$(iconv -f GBK -t UTF-8 "$config")" = "$(printf '[基本配置]\r\n机器人QQ=10000\r\n主人QQ=10001\r\n[授权配置]\r\n主人=10001\r\n[服务]\r\n自动重连=1\r\n更新页=\r\n密钥=%s\r\n端口=%s\r' "$key" "$port")" ] ||
  fail "the new config.ini: $(cat -A "$config")"
expect 1 "the instance main exists" -- "$hs" new main --robot 10000 --master 10001 --onebot-url "$url"
# A second master for the grants, on a second instance.
expect 0 "" -- "$hs" new two --robot 10000 --master 10001 --grant-master 10009 --onebot-url "$url"
[ "$("$hs" get two 授权配置/主人)" = 10009 ] && [ "$("$hs" get two 基本配置/主人QQ)" = 10001 ] || fail "--grant-master"

before=$(cat "$config" | od -An -tx1)
expect 1 "config.ini has no setting 服务/端口号" -- "$hs" set main 服务/端口号 1
expect 1 "服务/端口 takes 1 to 65535" -- "$hs" set main 服务/端口 65536
expect 1 "基本配置/回复方式 takes one of: 文本回复 卡片回复 语音回复" -- "$hs" set main 基本配置/回复方式 文字
expect 2 "SECTION/KEY" -- "$hs" set main 端口 1
expect 1 "no instance nobody" -- "$hs" set nobody 服务/端口 1
[ "$(cat "$config" | od -An -tx1)" = "$before" ] || fail "a refused set changed config.ini"
expect 0 "" -- "$hs" set main 基本配置/回复方式 文本回复
expect 0 "" -- "$hs" set main 20002/白名单 '10005*10006*'
[ "$("$hs" get main 基本配置/回复方式)" = 文本回复 ] || fail "get after set"
iconv -f GBK -t UTF-8 "$config" | grep -q $'^回复方式=文本回复\r$' || fail "set did not write GBK with CR LF: $(cat -A "$config")"
expect 0 "is not set (假)" -- "$hs" get main 授权配置/通知
"$hs" get main >"$tmp/got"
grep -qx '20002/白名单=10005\*10006\*' "$tmp/got" || fail "get lists: $(cat "$tmp/got")"

expect 1 "'2000x' is no group number" -- "$hs" grant main 2000x 30
expect 1 "is no day count" -- "$hs" grant main 20003 0
expect 0 "已为群[20003]授权30天" -- "$hs" grant main 20003 30
expect 0 "已为群[20003]授权5天" -- "$hs" grant main 20003 5
end=$(date -d '+35 days' '+%Y年%-m月%-d日')
"$hs" grants main >"$tmp/grants"
grep -q "^20003	开	$end" "$tmp/grants" || fail "grants: $(cat "$tmp/grants") (the end should be $end…)"
expect 0 "" -- "$hs" set main 授权配置/主人 ''
expect 1 "授权配置/主人 is not set" -- "$hs" grant main 20004 1
"$hs" grants main >"$tmp/grants"
! grep -q '^20004' "$tmp/grants" || fail "a refused grant was written"

# The state while the instance runs: its host, the game link to the unpacked service, its
# latest log rows; and after it ends.
out=0; "$hs" status main >"$tmp/status" || out=$?
[ "$out" = 3 ] && grep -qx 'instance: not running' "$tmp/status" || fail "status before the start ($out): $(cat "$tmp/status")"
mkfifo "$tmp/run.fifo"
(set -a; # shellcheck source=/dev/null
 . "$env_file"; set +a; QT_QPA_PLATFORM=offscreen exec "$hs" run main --service) 2>"$tmp/run.fifo" &
run_pid=$!
exec 6<"$tmp/run.fifo"
read_until 6 "$tmp/run.err" '连接服务器成功' 20 || fail "the instance did not link: $(cat "$tmp/run.err")"
linked=0
for _ in $(seq 1 50); do  # the state file follows within a second; each turn waits for a row or 0.1 s
  "$hs" status main >"$tmp/status" || true
  grep -qx 'game link: up' "$tmp/status" && { linked=1; break; }
  read_until 6 "$tmp/run.err" 'never' 0.1 || true
done
((linked)) || fail "status while running: $(cat "$tmp/status")"
grep -q "^instance: running (pid $run_pid)" "$tmp/status" && grep -qx 'onebot: not connected' "$tmp/status" &&
  grep -q '^  [0-9:]* 提示 本机 连接服务器成功！请愉快的使用$' "$tmp/status" || fail "status: $(cat "$tmp/status")"
# The web console's port (a key of its own module) named by status once it is set.
printf '[服务]\r\n控制台端口=8088\r\n' | iconv -f UTF-8 -t GBK >>"$config"
"$hs" status main >"$tmp/status" || true
grep -qx 'console: http://127.0.0.1:8088/' "$tmp/status" || fail "status names no console: $(cat "$tmp/status")"
kill "$run_pid"; wait "$run_pid" 2>/dev/null || true
exec 6<&-
out=0; "$hs" status main >"$tmp/status" || out=$?
[ "$out" = 3 ] && grep -qx 'instance: not running' "$tmp/status" && grep -qx 'game link: down' "$tmp/status" ||
  fail "status after the end ($out): $(cat "$tmp/status")"
unset HUANSHU_ETC HUANSHU_STATE HUANSHU_GAME_ENV
# Installed with dpkg into an empty root of its own (the maintainer scripts told by
# DPKG_ROOT to stay inside it): an edit of the rules survives a reinstall; removal keeps
# the settings, purge removes /etc/huanshu and says that the data is kept.
droot=$tmp/dpkg-root
mkdir -p "$droot/var/lib/dpkg/info" "$droot/var/lib/dpkg/updates"
: >"$droot/var/lib/dpkg/status"
dpkg_root() {
  dpkg --root="$droot" --force-script-chrootless --force-depends --force-not-root --log=/dev/null "$@" \
    >"$tmp/dpkg.out" 2>&1 || fail "dpkg $*: $(cat "$tmp/dpkg.out")"
}
dpkg_root -i "$deb"
rules=$droot/etc/huanshu/game-rules.ini
grep -q '^sign_in_reward *= *100$' "$rules" || fail "the installed rules: $(grep sign_in_reward "$rules")"
sed -i 's/^sign_in_reward *= *100$/sign_in_reward = 321/' "$rules"
dpkg_root -i "$deb"
grep -q '^sign_in_reward = 321$' "$rules" || fail "a reinstall lost the edit of the rules: $(grep sign_in_reward "$rules")"
mkdir -p "$droot/var/lib/huanshu/main/幻枢"
dpkg_root --remove huanshu
[ -f "$rules" ] || fail "removal took the settings"
dpkg_root --purge huanshu
[ ! -e "$droot/etc/huanshu" ] || fail "purge left /etc/huanshu"
[ -d "$droot/var/lib/huanshu/main/幻枢" ] || fail "purge took the data"
grep -q "var/lib/huanshu is kept" "$tmp/dpkg.out" || fail "purge did not say what it keeps: $(cat "$tmp/dpkg.out")"

if [ "$(id -u)" != 0 ]; then
  mkdir "$tmp/ro"; chmod 0555 "$tmp/ro"
  expect 1 "is not writable" -- "$hs" --run-dir "$tmp/ro" --layout-only
fi
echo ok
