#!/usr/bin/env bash
# Measures the emulator's upload and download throughput with curl over HTTPS
# on loopback: one multipart upload of SIZE_MIB and one download of it.
# Usage: emulator/bench/throughput.sh [SIZE_MIB]   (default 1024)
set -euo pipefail

size_mib=${1:-1024}
here=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
emu_pid=
cleanup() {
  if [ -n "$emu_pid" ]; then kill -TERM "$emu_pid" 2>/dev/null || true; wait "$emu_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

host="127.$((RANDOM % 254 + 1)).$((RANDOM % 256)).$((RANDOM % 254 + 1))"
node "$here/cli.js" --data "$work/data" --host "$host" >"$work/ready" 2>"$work/stderr" &
emu_pid=$!
for _ in $(seq 100); do [ -s "$work/ready" ] && break; sleep 0.1; done
[ -s "$work/ready" ] || { cat "$work/stderr"; exit 1; }
field() { node -e "process.stdout.write(String(JSON.parse(require('fs').readFileSync('$work/ready','utf8'))['$1']))"; }
web=$(field webUrl); sid=$(field sessionId); home=$(field homeId); ca=$(field caFile)
json() { node -e "let s='';process.stdin.on('data',d=>s+=d).on('end',()=>process.stdout.write(String(JSON.parse(s)['$1'])))"; }

head -c "$((size_mib * 1024 * 1024))" /dev/urandom >"$work/file.bin"
hash=$(md5sum "$work/file.bin" | cut -d' ' -f1)
bytes=$(stat -c %s "$work/file.bin")

url=$(curl -sS --cacert "$ca" -b "sid=$sid" \
  "$web/file/filePreUpload.do?fileHash=$hash&fileName=file.bin&fileSize=$bytes&folderId=$home" | json url)
up=$(curl -sS --cacert "$ca" -H 'Expect:' -o "$work/up.json" -w '%{speed_upload} %{time_total}' \
  -F "file=@$work/file.bin;type=application/octet-stream" -F fileName=file.bin -F "fileHash=$hash" \
  -F "folderId=$home" -F "sid=$sid" "$url")
file_id=$(json fileId <"$work/up.json")
rm -f "$work/file.bin" # the store holds its own copy

curl_url=$(curl -sS --cacert "$ca" -b "sid=$sid" "$web/netdrive/getOriginFileUrl.do?fileId=$file_id&version=1" | json url)
down=$(curl -sS --cacert "$ca" -o /dev/null -w '%{speed_download} %{time_total}' "$curl_url")

read -r up_speed up_time <<<"$up"
read -r down_speed down_time <<<"$down"
awk -v s="$size_mib" -v us="$up_speed" -v ut="$up_time" -v ds="$down_speed" -v dt="$down_time" 'BEGIN {
  printf "upload   %d MiB: %.0f MiB/s (%.2f s)\n", s, us / 1048576, ut
  printf "download %d MiB: %.0f MiB/s (%.2f s)\n", s, ds / 1048576, dt
}'
