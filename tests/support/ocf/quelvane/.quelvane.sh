# Shared part of the stand-in resource agents of provider "quelvane" (sourced, not run): the OCF
# shell functions and return codes, the node root the agent works in, the agents' state under
# /run, and the life of a promotable agent (start, stop, promote, demote, monitor, notify).
#
# The node root comes from QUELHA_ROOT, which the engine's daemons pass on to every agent they
# run; the agents that act on the node (the service, volume, address and DRBD agents) run the
# node's programs below it and refuse to act without one, so that nothing outside a node root is
# changed. The state lies under /run, which each node of the pair has for itself.

: "${OCF_ROOT:=/usr/lib/ocf}"
: "${OCF_FUNCTIONS_DIR:=${OCF_ROOT}/lib/heartbeat}"
. "${OCF_FUNCTIONS_DIR}/ocf-shellfuncs"

# The engine's and the system's tools are found after whatever the caller's PATH puts first.
PATH="${PATH:+$PATH:}/usr/sbin:/usr/bin:/sbin:/bin"
export PATH

QV_STATE_DIR=/run/quelvane
# The longest state text read back: a role word or "running".
QV_STATE_MAX=16

# Meta-data and usage need nothing of the node.
qv_action_needs_nothing() {
    case "$__OCF_ACTION" in
    meta-data | usage | help) return 0 ;;
    esac
    return 1
}

# The instance name becomes part of a file name: an empty name, or one with a slash or a blank,
# names no instance.
qv_check_instance() {
    case "$OCF_RESOURCE_INSTANCE" in
    "" | */* | *" "* | .*)
        ocf_exit_reason "Resource instance name \"$OCF_RESOURCE_INSTANCE\" is not usable"
        return "$OCF_ERR_CONFIGURED"
        ;;
    esac
    return "$OCF_SUCCESS"
}

# The node root: an absolute path of an existing folder other than "/" itself.
qv_check_root() {
    case "$QUELHA_ROOT" in
    /?*) ;;
    *)
        ocf_exit_reason "QUELHA_ROOT names no node root"
        return "$OCF_ERR_INSTALLED"
        ;;
    esac
    if [ ! -d "$QUELHA_ROOT" ]; then
        ocf_exit_reason "Node root $QUELHA_ROOT does not exist"
        return "$OCF_ERR_INSTALLED"
    fi
    return "$OCF_SUCCESS"
}

# A node path (absolute, without "." or ".." components) mapped below the node root.
qv_node_path() {
    case "$1" in
    /*) ;;
    *) return 1 ;;
    esac
    case "/$1/" in
    */../* | */./*) return 1 ;;
    esac
    printf '%s%s\n' "$QUELHA_ROOT" "$1"
}

# The state file of this instance for the agent named in $1.
qv_state_file() {
    printf '%s/%s-%s.state\n' "$QV_STATE_DIR" "$1" "$OCF_RESOURCE_INSTANCE"
}

# Writes the state text $2 for agent $1 (a new file renamed into place).
qv_state_set() {
    qv_file=$(qv_state_file "$1")
    mkdir -p "$QV_STATE_DIR" || return 1
    printf '%s\n' "$2" >"$qv_file.tmp.$$" && mv -f "$qv_file.tmp.$$" "$qv_file"
}

# The state text of agent $1 (empty when there is none).
qv_state_get() {
    qv_file=$(qv_state_file "$1")
    if [ -f "$qv_file" ]; then
        head -c "$QV_STATE_MAX" "$qv_file" | head -n 1
    fi
}

qv_state_clear() {
    rm -f "$(qv_state_file "$1")"
}

# Ends an action whose validation failed with status $1, for agent $2: an instance without state
# does not run here, so its stop succeeds and, when the agent's programs are missing from the
# node, its monitor tells "not running"; every other action ends with the status.
qv_validation_failed() {
    if [ -z "$(qv_state_get "$2")" ]; then
        case "$__OCF_ACTION" in
        stop) exit "$OCF_SUCCESS" ;;
        monitor) [ "$1" -eq "$OCF_ERR_INSTALLED" ] && exit "$OCF_NOT_RUNNING" ;;
        esac
    fi
    exit "$1"
}

# ---- Agents that run or not
# The state text "running" while the instance runs; no state: stopped. The agent's hooks
# qv_hook_validate, qv_hook_start and qv_hook_stop do the work (a non-zero status ends the
# action with it, the state unchanged); qv_meta_data prints the meta-data.

qv_running_monitor() {
    case "$(qv_state_get "$1")" in
    "") return "$OCF_NOT_RUNNING" ;;
    running) return "$OCF_SUCCESS" ;;
    esac
    ocf_exit_reason "State of $OCF_RESOURCE_INSTANCE is unreadable"
    return "$OCF_ERR_GENERIC"
}

qv_running_main() {
    qv_name=$1
    qv_usage="usage: $0 {start|stop|monitor|validate-all|meta-data}"
    case "$__OCF_ACTION" in
    meta-data)
        qv_meta_data
        exit "$OCF_SUCCESS"
        ;;
    usage | help)
        echo "$qv_usage"
        exit "$OCF_SUCCESS"
        ;;
    start | stop | monitor | validate-all) ;;
    *)
        echo "$qv_usage"
        exit "$OCF_ERR_UNIMPLEMENTED"
        ;;
    esac
    qv_check_instance || exit $?
    qv_hook_validate
    qv_rc=$?
    [ "$__OCF_ACTION" = validate-all ] && exit "$qv_rc"
    [ "$qv_rc" -eq "$OCF_SUCCESS" ] || qv_validation_failed "$qv_rc" "$qv_name"
    qv_running_monitor "$qv_name"
    qv_rc=$?
    case "$__OCF_ACTION" in
    monitor) exit "$qv_rc" ;;
    start)
        [ "$qv_rc" -eq "$OCF_SUCCESS" ] && exit "$OCF_SUCCESS"
        qv_hook_start || exit $?
        qv_state_set "$qv_name" running || exit "$OCF_ERR_GENERIC"
        ;;
    stop)
        if [ "$qv_rc" -ne "$OCF_NOT_RUNNING" ]; then
            qv_hook_stop || exit $?
        fi
        qv_state_clear "$qv_name"
        ;;
    esac
    exit "$OCF_SUCCESS"
}

# Runs the node program $1 (a node path) with the arguments after it; a non-zero status is the
# generic error, with the program's words as the reason.
qv_run_node_program() {
    qv_program=$1
    shift
    "$(qv_node_path "$qv_program")" "$@"
    qv_rc=$?
    if [ "$qv_rc" -ne 0 ]; then
        ocf_exit_reason "$qv_program $* failed with status $qv_rc"
        return "$OCF_ERR_GENERIC"
    fi
    return "$OCF_SUCCESS"
}

# ---- Promotable agents
# The role of an instance is its state text: "Slave" while it runs unpromoted, "Master" while it
# runs promoted; no state: stopped. The promotion score that lets the engine choose a node to
# promote is set while the instance runs and removed when it stops. The hooks qv_hook_start,
# qv_hook_stop, qv_hook_promote, qv_hook_demote and qv_hook_validate of the agent run before the
# state changes (a non-zero status ends the action with it, the state unchanged).

QV_PROMOTION_SCORE=10

qv_promotion_score() {
    if ! crm_attribute --promotion "$@" >/dev/null 2>&1; then
        ocf_log warn "Could not change the promotion score of $OCF_RESOURCE_INSTANCE"
    fi
}

qv_hook_start() { return "$OCF_SUCCESS"; }
qv_hook_stop() { return "$OCF_SUCCESS"; }
qv_hook_promote() { return "$OCF_SUCCESS"; }
qv_hook_demote() { return "$OCF_SUCCESS"; }
qv_hook_validate() { return "$OCF_SUCCESS"; }

# The OCF status of the instance from its role.
qv_promotable_monitor() {
    case "$(qv_state_get "$1")" in
    "") return "$OCF_NOT_RUNNING" ;;
    Slave) return "$OCF_SUCCESS" ;;
    Master) return "$OCF_RUNNING_MASTER" ;;
    *)
        ocf_exit_reason "State of $OCF_RESOURCE_INSTANCE is unreadable"
        return "$OCF_ERR_GENERIC"
        ;;
    esac
}

qv_promotable_start() {
    qv_promotable_monitor "$1"
    case $? in
    "$OCF_SUCCESS" | "$OCF_RUNNING_MASTER") return "$OCF_SUCCESS" ;;
    esac
    qv_hook_start || return $?
    qv_state_set "$1" Slave || return "$OCF_ERR_GENERIC"
    qv_promotion_score -v "$QV_PROMOTION_SCORE"
    return "$OCF_SUCCESS"
}

qv_promotable_stop() {
    qv_promotable_monitor "$1"
    qv_rc=$?
    if [ "$qv_rc" -eq "$OCF_RUNNING_MASTER" ]; then
        qv_hook_demote || return $?
    fi
    if [ "$qv_rc" -ne "$OCF_NOT_RUNNING" ]; then
        qv_hook_stop || return $?
    fi
    qv_state_clear "$1"
    qv_promotion_score -D
    return "$OCF_SUCCESS"
}

qv_promotable_promote() {
    qv_promotable_monitor "$1"
    case $? in
    "$OCF_RUNNING_MASTER") return "$OCF_SUCCESS" ;;
    "$OCF_SUCCESS") ;;
    *)
        ocf_exit_reason "Cannot promote $OCF_RESOURCE_INSTANCE: it does not run"
        return "$OCF_ERR_GENERIC"
        ;;
    esac
    qv_hook_promote || return $?
    qv_state_set "$1" Master || return "$OCF_ERR_GENERIC"
    return "$OCF_SUCCESS"
}

qv_promotable_demote() {
    qv_promotable_monitor "$1"
    case $? in
    "$OCF_SUCCESS") return "$OCF_SUCCESS" ;;
    "$OCF_RUNNING_MASTER") ;;
    *)
        ocf_exit_reason "Cannot demote $OCF_RESOURCE_INSTANCE: it does not run"
        return "$OCF_ERR_GENERIC"
        ;;
    esac
    qv_hook_demote || return $?
    qv_state_set "$1" Slave || return "$OCF_ERR_GENERIC"
    return "$OCF_SUCCESS"
}

# Runs the action of a promotable agent named $1 whose meta-data function is qv_meta_data.
qv_promotable_main() {
    qv_name=$1
    case "$__OCF_ACTION" in
    meta-data)
        qv_meta_data
        exit "$OCF_SUCCESS"
        ;;
    usage | help)
        echo "usage: $0 {start|stop|promote|demote|notify|monitor|validate-all|meta-data}"
        exit "$OCF_SUCCESS"
        ;;
    esac
    qv_check_instance || exit $?
    case "$__OCF_ACTION" in
    start | stop | promote | demote | monitor | notify | validate-all) ;;
    *)
        echo "usage: $0 {start|stop|promote|demote|notify|monitor|validate-all|meta-data}"
        exit "$OCF_ERR_UNIMPLEMENTED"
        ;;
    esac
    qv_hook_validate
    qv_rc=$?
    [ "$__OCF_ACTION" = validate-all ] && exit "$qv_rc"
    [ "$qv_rc" -eq "$OCF_SUCCESS" ] || qv_validation_failed "$qv_rc" "$qv_name"
    case "$__OCF_ACTION" in
    start) qv_promotable_start "$qv_name" ;;
    stop) qv_promotable_stop "$qv_name" ;;
    promote) qv_promotable_promote "$qv_name" ;;
    demote) qv_promotable_demote "$qv_name" ;;
    notify) true ;;
    monitor)
        qv_promotable_monitor "$qv_name"
        qv_rc=$?
        # A probe or monitor of a running instance keeps its score, as after a restart of the
        # engine on this node.
        if [ "$qv_rc" -eq "$OCF_SUCCESS" ] || [ "$qv_rc" -eq "$OCF_RUNNING_MASTER" ]; then
            qv_promotion_score -v "$QV_PROMOTION_SCORE"
        fi
        exit "$qv_rc"
        ;;
    esac
    exit $?
}
