#!/usr/bin/env bash
# Draws the README's pictures of the bus again from the built model
# (build/bin/epdtool-sim; ./scripts/demo.sh or the test build makes it):
#
#   docs/waveform.png   vcd_plot.py's picture: the README example just before
#                       it is run as written, in an empty folder
#   docs/pulseview.png  PulseView (under Xvfb) on the dump of `pwr on`, with
#                       the host bus decoder's rows when a decoder is found
#                       below sigrok/ (SIGROKDECODE_DIR names it for PulseView)
#
#   scripts/readme_pictures.sh [waveform|pulseview]...   (default: both)
#
# The vcd_plot test checks that docs/waveform.png is what the example draws.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
sim=$top/build/bin/epdtool-sim
[ -x "$sim" ] || { echo "readme_pictures: $sim is not built (./scripts/demo.sh builds it)" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

waveform() {
    # The README example that comes just before the picture, as the README shows it.
    python3 - "$top/README.md" waveform.png >"$scratch/example.sh" <<'EOF'
import re, sys
text = open(sys.argv[1]).read()
at = text.index('](docs/%s)' % sys.argv[2])
print(re.findall(r'<!-- example -->\n```sh\n(.*?)```', text[:at], re.S)[-1], end='')
EOF
    (cd "$scratch" && env -u EPDSIM_BUSY PATH="$top/build/bin:$top/scripts:$PATH" bash -e example.sh >/dev/null)
    cp "$scratch/waveform.png" docs/waveform.png
    echo "docs/waveform.png"
}

pulseview_picture() {
    for tool in pulseview xvfb-run scrot; do
        command -v "$tool" >/dev/null || { echo "readme_pictures: $tool is not installed" >&2; exit 1; }
    done
    (cd "$scratch" && EPDSIM_FLASH=flash.bin EPDSIM_VCD=pwr-on.vcd "$sim" pwr on >/dev/null)
    # The host bus decoder, once it is in the tree: sigrok/<id>/__init__.py.
    local decoder="" session=()
    for init in "$top"/sigrok/*/__init__.py; do
        [ -e "$init" ] && decoder=$(basename "$(dirname "$init")")
    done
    if [ -n "$decoder" ]; then
        export SIGROKDECODE_DIR=$top/sigrok
        # A session file that stacks the decoder on the dump's channels.
        # Hook: sigrok/$decoder/pulseview.pvs, when the decoder ships one,
        # names the decoder and maps its channels; without it the picture
        # shows the channels alone.
        if [ -e "$top/sigrok/$decoder/pulseview.pvs" ]; then
            session=(-s "$top/sigrok/$decoder/pulseview.pvs")
        fi
    fi
    # shellcheck disable=SC2016  # the inner script expands its own variables
    (cd "$scratch" && HOME=$scratch XDG_CONFIG_HOME=$scratch/.config XDG_RUNTIME_DIR=$scratch \
        xvfb-run -a -s "-screen 0 1280x800x24" bash -c '
            pulseview -D "$@" -i pwr-on.vcd -I vcd >pulseview.log 2>&1 &
            pv=$!
            # Loaded once it stops using the processor (checked each second, 60 s at most).
            last=-1
            for _ in $(seq 60); do
                sleep 1
                now=$(awk "{ print \$14 + \$15 }" /proc/$pv/stat 2>/dev/null) || break
                [ "$now" = "$last" ] && break
                last=$now
            done
            scrot --overwrite pulseview.png
            kill -KILL $pv
            wait $pv 2>/dev/null || true
        ' pulseview "${session[@]}")
    cp "$scratch/pulseview.png" "$top/docs/pulseview.png"
    echo "docs/pulseview.png${decoder:+ (decoder $decoder)}"
}

for picture in "${@:-waveform pulseview}"; do
    for p in $picture; do
        case $p in
            waveform) waveform ;;
            pulseview) pulseview_picture ;;
            *) echo "readme_pictures: no picture $p (waveform, pulseview)" >&2; exit 2 ;;
        esac
    done
done
