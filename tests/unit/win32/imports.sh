#!/usr/bin/env bash
# kadrix.exe imports only DLLs that every Windows has (all else is linked in
# statically), and TLS comes from the system: Secur32 and Crypt32.
#   imports.sh kadrix.exe
set -euo pipefail
dlls=$(x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z')
[ -n "$dlls" ] || { echo "FAIL: no imports read from $1" >&2; exit 1; }
system='advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll dwmapi.dll gdi32.dll
        kernel32.dll msvcrt.dll ntdll.dll ole32.dll oleaut32.dll secur32.dll shcore.dll
        shell32.dll shlwapi.dll user32.dll uxtheme.dll version.dll winhttp.dll ws2_32.dll'
status=0
for d in $dlls; do
  case " $(echo $system) " in
    *" $d "*) ;;
    *) echo "FAIL: kadrix.exe imports $d, which is not a system DLL" >&2; status=1 ;;
  esac
done
for need in secur32.dll crypt32.dll; do
  grep -qx "$need" <<<"$dlls" || { echo "FAIL: kadrix.exe does not import $need" >&2; status=1; }
done
echo "$dlls"
exit $status
