#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, with the sanitizers) and runs each for a
# bounded time from the small corpus kept in the tree. SCP_FUZZ_SECONDS sets
# the time per target (30 by default, 0 skips the run).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${SCP_FUZZ_SECONDS:-30}
[ "$seconds" -gt 0 ] || exit 0
# Each target is <source folder>:<name>: the binary is build-fuzz/<folder>/<name>_fuzz and its
# seed corpus, where there is one, <folder>/fuzz/corpus/<name>.
targets=(smf/embmgt:tlv_reader smf/embmgt:reassembly smf/embmgt:request chassis:console_line
         chassis:stored_file garnivo/layer:layer_ctl platform/peers:frame_path garnivo/eth:stats_reply
         garnivo/eth:mgmt_frame garnivo/vlan/stp:bpdu
         garnivo/vlan:vlan_signals garnivo/ethLag:lag_signals garnivo/sock:sock_signals
         garnivo/vipr:vipr_signals garnivo/vipr:vipr_pkt garnivo/vipr:arp_pkt garnivo/vipr:icmp
         ombrel/rm:rm_requests ombrel/rm:probe_messages
         sockApi:kepo_replies platform/netstack:ip_input garnivo/sock:sock_requests
         platform/netstack:tcp_input garnivo/sock:sock_handover
         garnivo/vipr:acl_policy_rsp garnivo/vipr:acl_rule_text
         garnivo/vrrp:vrrp_adv garnivo/vrrp:vrrp_monitor)
echo "== fuzz build"
cmake --preset fuzz >/dev/null
names=()
for e in "${targets[@]}"; do names+=("${e#*:}_fuzz"); done
cmake --build --preset fuzz --target "${names[@]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The targets run side by side, one a core, as many at once as the machine has
# cores (SCP_FUZZ_JOBS sets it): the phase takes about one target's time per
# batch, however many targets there are. Each reports in the list's order.
jobs=${SCP_FUZZ_JOBS:-$(nproc)}
[ "$jobs" -ge 1 ] || jobs=1
run_one() {
  local dir=$1 t=$2 seeds=()
  [ -d "$dir/fuzz/corpus/$t" ] && seeds=("$dir/fuzz/corpus/$t")
  mkdir -p "$work/$t"
  # New inputs go to the scratch corpus; the tree's corpus only seeds the run.
  # Leaks are looked for after every input that allocated more than it freed.
  if ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1:detect_stack_use_after_return=0 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     "./build-fuzz/$dir/${t}_fuzz" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
       -artifact_prefix="$work/$t-" "$work/$t" "${seeds[@]}" >"$work/$t.log" 2>&1; then
    echo 0 >"$work/$t.rc"
  else
    echo 1 >"$work/$t.rc"
  fi
}
echo "== fuzz ${#targets[@]} targets, ${seconds} s each, $jobs at once"
running=0
for e in "${targets[@]}"; do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || true
    running=$((running - 1))
  fi
  run_one "${e%%:*}" "${e#*:}" &
  running=$((running + 1))
done
wait || true
passed=0 failed=0
for e in "${targets[@]}"; do
  t=${e#*:}
  echo "== fuzz $t, ${seconds} s"
  if [ "$(cat "$work/$t.rc" 2>/dev/null || echo 1)" = 0 ]; then
    passed=$((passed + 1))
    grep -E '^(Done|stat::number_of_executed_units|stat::new_units_added)' "$work/$t.log" || true
  else
    failed=$((failed + 1))
    tail -n 60 "$work/$t.log"
    for a in "$work/$t"-*; do [ -e "$a" ] && echo "input: $(base64 -w0 "$a")"; done
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
