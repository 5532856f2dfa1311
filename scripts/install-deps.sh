#!/usr/bin/env bash
# Installs, with apt-get, the Debian packages quarn needs that this machine does not have yet,
# plus any packages named as arguments (the fuzz build adds its compiler this way).
# Run as root on Debian 12. Installs nothing when everything is present.
set -euo pipefail

packages=(g++ cmake ninja-build libfmt-dev libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libsimdjson-dev libcli11-dev libhwy-dev libtbb-dev zlib1g-dev
  python3 python3-jsonschema chromium fonts-dejavu-core
  python3-dev pybind11-dev python3-numpy python3-pytest python3-pandas python3-hypothesis
  python3-matplotlib python3-mypy libdlpack-dev "$@")

missing=()
for package in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$package")
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: every package is present"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
