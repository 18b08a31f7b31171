#!/usr/bin/env bash
# The build takes the channel's public key and refuses its private half:
# the key-reading step of the configuration (cmake/ReadChannelKey.cmake, run
# as a script) on the two files `qorv-release keygen` writes, on a private
# key file of the older bare form kept in a build tree, and on a PEM
# private key.
set -euo pipefail
source_dir=$1
release_tool=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
read_key() { cmake -DQORV_UPDATE_PUBLIC_KEY="$1" -P "$source_dir/cmake/ReadChannelKey.cmake" 2>&1; }

pub=$("$release_tool" keygen "$scratch/KEY")
[ -f "$scratch/KEY.pub" ] || fail "keygen wrote no KEY.pub"

if out=$(read_key "$scratch/KEY"); then fail "the private key file was taken as the public key: $out"; fi
echo "$out" | grep -q "holds a PRIVATE key" || fail "no reason given for refusing the private key: $out"
echo "$out" | grep -q "$pub" && fail "the refusal prints the key's digits"
echo "ok: the private key file is refused"

out=$(read_key "$scratch/KEY.pub") || fail "KEY.pub was refused: $out"
echo "$out" | grep -q "public key $pub" || fail "the trusted public key is not printed: $out"
out=$(read_key "$pub") || fail "the key's digits were refused: $out"
echo "ok: KEY.pub and the digits are taken, and the key is printed"

mkdir -p "$scratch/tree/channel-key"
tail -n 1 "$scratch/KEY" > "$scratch/tree/channel-key/private.key"
if out=$(read_key "$scratch/tree/channel-key/private.key"); then fail "a build tree's private.key was taken: $out"; fi
openssl genpkey -algorithm ed25519 -out "$scratch/key.pem" 2> /dev/null
if out=$(read_key "$scratch/key.pem"); then fail "a PEM private key was taken: $out"; fi
echo "$out" | grep -q "holds a PRIVATE key" || fail "no reason given for refusing the PEM key: $out"
echo "ok: a build tree's bare private.key and a PEM private key are refused"
