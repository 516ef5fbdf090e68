#!/bin/bash
# kavrel-groups.sh SCENARIO_DIR: the denial groups of the run's kavrel report
# (SCENARIO_DIR/kavrel/report.json) that belong to the scenario, that is whose
# source type, target type and class are among the scenario's denials
# (SCENARIO_DIR/keys.txt), as a JSON array.
set -euo pipefail
d=$1
jq -n --rawfile keys "$d/keys.txt" --slurpfile rep "$d/kavrel/report.json" '
  ($keys | split("\n") | map(select(length > 0))) as $k
  | [$rep[0].avc_denial_groups[]? | select((.source_type + " " + .target_type + " " + .class) as $g | $k | index($g))]'
