#!/bin/bash
# Wide text reaches file-system paths only through vp::PathFromWide / vp::PathToWide.
# std::filesystem's own wide conversions use the "C" locale and throw on the first
# character outside ASCII, so neither the sources nor the built code may hold one.
#   wide_path_check.sh SOURCE_DIR BUILD_DIR
set -u
src=${1:?source dir} build=${2:?build dir}
fail=0

# 1. The spellings of the raw conversion in the sources.
pattern='\.(generic_)?wstring\(\)|(fs|filesystem)::path *[({] *L"'
hits=$(cd "$src" && grep -rnE --include='*.cpp' --include='*.h' --include='*.cc' "$pattern" \
         --exclude-dir='build*' --exclude-dir=.git . | grep -v '^\./platform/core/path_text\.')
if [ -n "$hits" ]; then
  echo "raw wide <-> path conversion in the sources (use vp::PathFromWide / vp::PathToWide):"
  echo "$hits"
  fail=1
fi

# 2. Every form the compiler saw (constructors, operator/, +=, implicit arguments): the
#    library's locale-bound converter is instantiated for wchar_t in that object.
command -v nm >/dev/null || { echo "nm is missing (binutils)"; exit 1; }
checked=0
while IFS= read -r -d '' f; do
  head -c 4 "$f" 2>/dev/null | grep -q $'\x7fELF' || [[ "$f" == *.a ]] || continue
  checked=$((checked + 1))
  syms=$(nm -A -C "$f" 2>/dev/null | grep -E '_S_(str_)?convert<wchar_t.*_UCvt' | sed -E 's/: *[0-9a-f]* *[A-Za-z] .*//' | sort -u)
  if [ -n "$syms" ]; then
    echo "wide <-> path conversion through the C locale compiled into:"
    echo "$syms"
    fail=1
  fi
done < <(find "$build" -path '*/CMakeFiles' -prune -o -type f \( -name '*.a' -o -name '*.so' -o -perm -u+x \) -print0)
if [ "$checked" -lt 10 ]; then echo "only $checked built files found under $build"; exit 1; fi
[ $fail = 0 ] && echo "no raw wide <-> path conversion in the sources or in $checked built files"
exit $fail
