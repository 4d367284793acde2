#!/bin/sh
# Benchmark of build and extraction against cat/cp and the usual archivers: see bench/bench.py.
exec /usr/bin/python3 "$(dirname "$0")/bench.py" "$@"
