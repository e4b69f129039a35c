# Shared by the stand-ins of the document converters (pdftotext, pandoc, ssconvert, libreoffice).
# A fake sources this file and calls `fake_converter NAME "$@"`.
#
#   FAKE_CONVERTER_LOG   when set, every call appends one JSON line to this file:
#                        {"prog":"pandoc","argv":["-f","docx",...]}
#   FAKE_<NAME>_MODE     how the program answers (NAME upper case, e.g. FAKE_PANDOC_MODE):
#     ok     (default) the conversion succeeds; the text names the program and the file:
#            "<name> text of <file name>" (pandoc adds its input format: "pandoc docx text of …");
#            ssconvert writes "ssconvert,<file name>" to its CSV, libreoffice "libreoffice,<file name>"
#            to <outdir>/<stem>.csv; `pandoc --version` and `pdftotext -v` answer with a version
#     fail   nothing written, a message on standard error, exit status 1
#     blank  white space on standard output, exit status 0 (the CSV holds white space)
#     hang   never ends (sleeps for ten minutes)
#     v99    like fail, but `pdftotext -v` prints its version to standard error and exits 99
PATH=/usr/bin:/bin
export PATH

fake_converter() {
  _fc_name=$1
  shift
  if [ -n "${FAKE_CONVERTER_LOG:-}" ]; then
    awk -v prog="$_fc_name" '
      function esc(s,   e, j, c) {
        e = ""
        for (j = 1; j <= length(s); j++) {
          c = substr(s, j, 1)
          if (c == "\\") c = "\\\\"
          else if (c == "\"") c = "\\\""
          else if (c == "\n") c = "\\n"
          e = e c
        }
        return "\"" e "\""
      }
      BEGIN {
        line = "{\"prog\":" esc(prog) ",\"argv\":["
        for (i = 1; i < ARGC; i++) line = line (i > 1 ? "," : "") esc(ARGV[i])
        print line "]}"
        exit
      }' "$@" >>"$FAKE_CONVERTER_LOG"
  fi
  _fc_upper=$(printf '%s' "$_fc_name" | tr 'a-z' 'A-Z')
  eval "_fc_mode=\${FAKE_${_fc_upper}_MODE:-ok}"
  case $_fc_mode in
    hang) exec sleep 600 ;;
    fail) echo "$_fc_name: cannot convert" >&2; exit 1 ;;
    v99)
      if [ "$_fc_name" = pdftotext ] && [ "${1:-}" = -v ]; then echo "pdftotext version 0.1" >&2; exit 99; fi
      echo "$_fc_name: cannot convert" >&2; exit 1 ;;
  esac
  case $_fc_name in
    pdftotext)
      if [ "${1:-}" = -v ]; then echo "pdftotext version 22.02.0" >&2; exit 0; fi
      _fc_file=$2
      if [ "$_fc_mode" = blank ]; then printf '  \n\t\n'; exit 0; fi
      printf 'pdftotext text of %s\n' "${_fc_file##*/}" ;;
    pandoc)
      if [ "${1:-}" = --version ]; then echo "pandoc 2.17"; exit 0; fi
      eval "_fc_file=\${$#}"
      if [ "$_fc_mode" = blank ]; then printf ' \n'; exit 0; fi
      printf 'pandoc %s text of %s\n' "$2" "${_fc_file##*/}" ;;
    ssconvert)
      if [ "$_fc_mode" = blank ]; then printf ' ' >"$2"; exit 0; fi
      printf 'ssconvert,%s\n' "${1##*/}" >"$2" ;;
    libreoffice)
      _fc_out=$5
      _fc_file=$6
      _fc_base=${_fc_file##*/}
      if [ "$_fc_mode" = blank ]; then printf ' ' >"$_fc_out/${_fc_base%.*}.csv"; exit 0; fi
      printf 'libreoffice,%s\n' "$_fc_base" >"$_fc_out/${_fc_base%.*}.csv" ;;
  esac
  exit 0
}
