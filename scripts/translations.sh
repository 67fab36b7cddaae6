#!/usr/bin/env bash
# The program's translation sources (resources/translations/*.ts) against the code:
#   scripts/translations.sh update   brings both up to date with the texts the code marks
#   scripts/translations.sh check    fails, naming them, when a text the program can show has no
#                                    translation (new, or unfinished), without changing the tree
# Texts are marked with rtl::Translated("context", "text") and RTL_TEXT_NOOP (platform/rtl/
# translation.h). Chinese: every text the program shows (its source is English, the form's captions
# Chinese already). English: the form's captions, whose source is Chinese.
set -euo pipefail
cd "$(dirname "$0")/.."
lupdate=${LUPDATE:-/usr/lib/qt6/bin/lupdate}
lrelease=${LRELEASE:-/usr/lib/qt6/bin/lrelease}
mode=${1:-check}
aliases="translate+=Translated,QT_TRANSLATE_NOOP+=RTL_TEXT_NOOP"
# What each language takes its texts from.
zh_sources=(app diskformat sevenzip platform/bootsect platform/vcl)
en_sources=(app/zorvane_Src_form.cpp)

run_lupdate() {  # TS SOURCES...
  local ts=$1
  shift
  "$lupdate" -silent -no-obsolete -locations none -extensions cpp,h -tr-function-alias "$aliases" "$@" -ts "$ts"
}

case "$mode" in
  update)
    run_lupdate resources/translations/zorvane_zh_CN.ts "${zh_sources[@]}"
    run_lupdate resources/translations/zorvane_en.ts "${en_sources[@]}"
    ;;
  check)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    status=0
    for lang in zh_CN en; do
      cp "resources/translations/zorvane_$lang.ts" "$work/"
      if [ "$lang" = zh_CN ]; then run_lupdate "$work/zorvane_$lang.ts" "${zh_sources[@]}"
      else run_lupdate "$work/zorvane_$lang.ts" "${en_sources[@]}"; fi
      # A text the code shows that the table lacks comes back from lupdate as unfinished.
      missing=$(python3 - "$work/zorvane_$lang.ts" <<'PY'
import sys, xml.etree.ElementTree as et
for context in et.parse(sys.argv[1]).getroot().iter('context'):
    name = context.findtext('name')
    for message in context.iter('message'):
        t = message.find('translation')
        if t is None or t.get('type') in ('unfinished', 'obsolete', 'vanished') or not (t.text or '').strip():
            print(f"  {name}: {message.findtext('source')!r}")
PY
)
      if [ -n "$missing" ]; then
        echo "translations: texts without a $lang translation (add them to resources/translations/zorvane_$lang.ts; scripts/translations.sh update brings them in):"
        echo "$missing"
        status=1
      fi
      if ! cmp -s "$work/zorvane_$lang.ts" "resources/translations/zorvane_$lang.ts"; then
        echo "translations: resources/translations/zorvane_$lang.ts is not up to date with the code (run scripts/translations.sh update):"
        diff "resources/translations/zorvane_$lang.ts" "$work/zorvane_$lang.ts" | head -40 || true
        status=1
      fi
      "$lrelease" -silent "$work/zorvane_$lang.ts" -qm "$work/zorvane_$lang.qm" || status=1
    done
    [ $status -eq 0 ] && echo "translations: every text has its translation in both languages"
    exit $status
    ;;
  *) echo "usage: scripts/translations.sh update|check" >&2; exit 2 ;;
esac
