#!/usr/bin/env bash
# Draws the README's pictures of the bus again from the built model
# (build/bin/epdtool-sim; ./scripts/demo.sh or the test build makes it):
#
#   docs/waveform.png   vcd_plot.py's picture: the README example just before
#                       it is run as written, in an empty folder
#   docs/pulseview.png  PulseView (under Xvfb) on the dump of one flash
#                       command, with the rows of the host bus decoder
#                       sigrok/epd_host_bus (SIGROKDECODE_DIR names it for
#                       PulseView, a session setup file stacks it)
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
    [ -e "$top/sigrok/epd_host_bus/pd.py" ] || { echo "readme_pictures: no sigrok/epd_host_bus" >&2; exit 1; }
    # One short flash command on the bus: the write enable before the erase
    # of a 16-byte write (the run's 4th flash command), its dump alone.
    head -c 16 /dev/zero >"$scratch/image.bin"
    (cd "$scratch" && env -u EPDSIM_BUSY EPDSIM_FLASH=flash.bin EPDSIM_VCD=bus.vcd EPDSIM_WINDOW=cmd:4..cmd:4 \
        "$sim" write 0 16 image.bin >/dev/null)
    # PulseView's settings: low traces, so the 24 lines and the decoder's rows fit the screen.
    mkdir -p "$scratch/.config/sigrok"
    printf '[Settings]\nView_DefaultLogicHeight=14\nView_ColoredBG=false\n' >"$scratch/.config/sigrok/PulseView.conf"
    # The session setup: the decoder stacked on the lines of the same names,
    # 32 ns a pixel (the 45 us of the command across the screen).
    {
        printf '[General]\ndecode_signals=1\nviews=1\n\n[decode_signal0]\nname=EPD host bus\nenabled=true\n'
        printf 'decoders=1\ndecoder0\\id=epd_host_bus\ndecoder0\\options=0\n'
        local n=0
        for line in D{0..15} HDC HRDY 'HCS#' 'HRD#' 'HWR#' 'SPI_CS#'; do
            printf 'channel%d\\name=%s\nchannel%d\\initial_pin_state=0\nchannel%d\\assigned_signal_name=%s\n' \
                "$n" "$line" "$n" "$n" "$line"
            n=$((n + 1))
        done
        printf 'channels=%d\n\n[view0]\nscale=3.2e-08\nv_offset=-14\n' "$n"
    } >"$scratch/bus.pvs"
    # shellcheck disable=SC2016  # the inner script expands its own variables
    (cd "$scratch" && HOME=$scratch XDG_CONFIG_HOME=$scratch/.config XDG_RUNTIME_DIR=$scratch \
        SIGROKDECODE_DIR=$top/sigrok xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
            pulseview -geometry 1600x1000+0+0 -D -s bus.pvs -i bus.vcd -I vcd >pulseview.log 2>&1 &
            pv=$!
            # Loaded and decoded once it stops using the processor (checked
            # each half second after the first, 60 s at most).
            sleep 1
            last=-1
            for _ in $(seq 120); do
                sleep 0.5
                now=$(awk "{ print \$14 + \$15 }" /proc/$pv/stat 2>/dev/null) || break
                [ "$now" = "$last" ] && break
                last=$now
            done
            scrot --overwrite pulseview.png
            kill -KILL $pv
            wait $pv 2>/dev/null || true
        ')
    cp "$scratch/pulseview.png" "$top/docs/pulseview.png"
    echo "docs/pulseview.png"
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
