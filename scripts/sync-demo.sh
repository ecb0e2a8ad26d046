#!/usr/bin/env bash
# The main job: two-way sync of a local folder against the embedded cloud
# emulator. Builds what is missing, starts the emulator on a loopback address
# of its own, and runs the reference host on ./demo/Drive until Ctrl-C.
#   scripts/sync-demo.sh [local folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
scripts/build.sh >/dev/null
work="$root/demo"
local_folder=$(realpath -m "${1:-$work/Drive}")
mkdir -p "$work" "$local_folder"

host_ip="127.0.$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))"
coproc EMU { exec node emulator/cli.js --data "$work/cloud" --host "$host_ip" --exit-with-stdin; }
emulator_pid=$EMU_PID
trap 'kill "$emulator_pid" 2>/dev/null || true' EXIT
read -r ready <&"${EMU[0]}"
field() { node -e 'const r = JSON.parse(process.argv[1]); console.log(r[process.argv[2]]);' "$ready" "$1"; }

data="$work/client"
mkdir -p "$data"
cp "$(field caFile)" "$data/cacert.pem"
session=$(field sessionId)
# The web host identifies the user by the session cookie.
printf '%s\tFALSE\t/\tFALSE\t0\tsid\t%s\n' "$host_ip" "$session" > "$data/cookies.txt"
chmod 600 "$data/cookies.txt"

control=$(field controlUrl)
token=$(field controlToken)
home=$(curl -sf -H "Authorization: Bearer $token" "$control/items/$(field homeId)" |
  node -e 'let s="";process.stdin.on("data",d=>s+=d).on("end",()=>console.log(JSON.stringify(JSON.parse(s).item)))')

# host.json holds the session id: readable by this user only.
(umask 077; node -e '
  const [dataDir, account, sessionId, webHost, connectorHost, localPath, home] = process.argv.slice(1);
  require("fs").writeFileSync(dataDir + "/host.json", JSON.stringify({
    dataDir, account, sessionId, webHost, connectorHost,
    settings: { syncTimeInterval: "0" },
    folders: [{ id: 1, localPath, cloudFolder: JSON.parse(home), createTime: 1 }],
  }, null, 2));' "$data" "$(field userId)" "$session" "$(field webHost)" "$(field connectorHost)" "$local_folder" "$home")

echo "Syncing $local_folder with the emulator's cloud at $host_ip (control: $control)."
echo "Press Ctrl-C to stop."
node host/host.js --config "$data/host.json"
