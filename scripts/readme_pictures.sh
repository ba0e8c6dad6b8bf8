#!/usr/bin/env bash
# Draws the README's pictures of the bus again from the built model
# (build/bin/epdtool-sim; ./scripts/demo.sh or the test build makes it):
#
#   docs/waveform.png   vcd_plot.py's picture: the README example just before
#                       it is run as written, in an empty folder
#   docs/pulseview.png  PulseView (under Xvfb) on the dump of one flash
#                       command, with the rows of the host bus decoder
#                       sigrok/epd_host_bus: the screenshot that the test
#                       tests/epdtool/pulseview_test.py takes and checks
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
    # The PulseView test's screenshot of the dump of one flash command with
    # the host bus decoder's rows; it checks that the rows are there.
    python3 "$top/tests/epdtool/pulseview_test.py" "$sim" --decoders "$top/sigrok" --keep "$scratch" >"$scratch/pulseview.log" ||
        { cat "$scratch/pulseview.log" >&2; exit 1; }
    cp "$scratch/pulseview-bus.png" "$top/docs/pulseview.png"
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
