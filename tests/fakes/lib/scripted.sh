# Shared by the scriptable stand-ins of system tools (launchctl, systemctl, lsof). A fake sources
# this file and calls `fake_scripted PREFIX "$@"`, where PREFIX names its variables:
#
#   FAKE_<PREFIX>_LOG       when set, every call appends one JSON line to this file:
#                           {"argv":["print","gui/501/ai.openclaw.gateway"]}
#   FAKE_<PREFIX>_LOG_ENV   space-separated names of environment variables to record as well
#                           (optional): the line then carries "env":{"NAME":"value" or null}
#   FAKE_<PREFIX>_SCENARIO  a directory of canned answers (optional)
#
# Answers work as for tests/fakes/openclaw: the arguments are joined with "_" into a key ("/" in
# an argument becomes "%"), e.g. `launchctl print gui/501/ai.openclaw.gateway` ->
# `print_gui%501%ai.openclaw.gateway`; the longest key made of the first N arguments that has an
# answer wins:
#   KEY.sh    run as `sh KEY.sh ARGS...`; its exit status is ours
#   KEY.out   copied to standard output
#   KEY.err   copied to standard error
#   KEY.code  exit status (a number; default 0)
# When nothing matches, fake_scripted returns and the fake gives its own default answer.

fake_scripted() {
  _fs_prefix=$1
  shift
  eval "_fs_log=\${FAKE_${_fs_prefix}_LOG:-}"
  eval "_fs_scenario=\${FAKE_${_fs_prefix}_SCENARIO:-}"
  eval "_fs_log_env=\${FAKE_${_fs_prefix}_LOG_ENV:-}"

  if [ -n "$_fs_log" ]; then
    awk -v names="$_fs_log_env" '
      function esc(s,   e, j, c) {
        e = ""
        for (j = 1; j <= length(s); j++) {
          c = substr(s, j, 1)
          if (c == "\\") c = "\\\\"
          else if (c == "\"") c = "\\\""
          else if (c == "\n") c = "\\n"
          else if (c == "\t") c = "\\t"
          else if (c == "\r") c = "\\r"
          e = e c
        }
        return "\"" e "\""
      }
      BEGIN {
        line = "{\"argv\":["
        for (i = 1; i < ARGC; i++) line = line (i > 1 ? "," : "") esc(ARGV[i])
        line = line "]"
        count = split(names, name, " ")
        if (count > 0) {
          line = line ",\"env\":{"
          for (i = 1; i <= count; i++)
            line = line (i > 1 ? "," : "") esc(name[i]) ":" (name[i] in ENVIRON ? esc(ENVIRON[name[i]]) : "null")
          line = line "}"
        }
        print line "}"
        exit
      }' "$@" >>"$_fs_log"
  fi

  [ -n "$_fs_scenario" ] && [ -d "$_fs_scenario" ] || return 0
  _fs_n=0
  _fs_key=''
  for _fs_arg in "$@"; do
    _fs_part=''
    _fs_rest=$_fs_arg
    while :; do
      case $_fs_rest in
        */*) _fs_part="$_fs_part${_fs_rest%%/*}%"; _fs_rest=${_fs_rest#*/} ;;
        *) _fs_part="$_fs_part$_fs_rest"; break ;;
      esac
    done
    _fs_n=$((_fs_n + 1))
    if [ "$_fs_n" -eq 1 ]; then _fs_key=$_fs_part; else _fs_key="${_fs_key}_$_fs_part"; fi
    eval "_fs_key_$_fs_n=\$_fs_key"
  done
  while [ "$_fs_n" -gt 0 ]; do
    eval "_fs_base=\"\$_fs_scenario/\$_fs_key_$_fs_n\""
    if [ -f "$_fs_base.sh" ]; then
      sh "$_fs_base.sh" "$@"
      exit $?
    fi
    if [ -f "$_fs_base.out" ] || [ -f "$_fs_base.err" ] || [ -f "$_fs_base.code" ]; then
      [ -f "$_fs_base.out" ] && cat "$_fs_base.out"
      [ -f "$_fs_base.err" ] && cat "$_fs_base.err" >&2
      _fs_code=0
      [ -f "$_fs_base.code" ] && read -r _fs_code <"$_fs_base.code"
      exit "${_fs_code:-0}"
    fi
    _fs_n=$((_fs_n - 1))
  done
  return 0
}
