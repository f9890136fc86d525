#!/usr/bin/env bash
# Checks, in a screenshot of OBS with the dock showing waiting messages, that the ✓ and ✗ of a row's
# buttons are drawn whole. A button is found by its background colour (#27ae60 for ✓, #c0392b for ✗): the
# tallest patch of that colour about a button wide. Its glyph is the white inside it. Drawn without
# padding at the theme's button font, either glyph is 7 to 8 px wide and 7 to 10 px high with a few
# pixels of background around it; the theme's padding left a 4 px wide sliver ("/" and a narrow "x").
#
#   tests/obs-host/check-row-buttons.sh <screenshot.png>
set -euo pipefail
png=$1
failures=0

check_button() {
	local colour=$1 name=$2 comp geometry w h x y cx cy box bw bh bx by glyph gw gh gx gy
	comp=$(convert "$png" -fill black +opaque "$colour" -fill white -opaque "$colour" \
		-define connected-components:verbose=true -connected-components 8 null: 2>/dev/null |
		awk '$5 ~ /255,255,255|gray\(255\)/ { split($2, s, /[x+]/); if (s[1] >= 22 && s[1] <= 34 && s[2] >= 20) print s[2], $2 }' |
		sort -n -r | head -1)
	if [ -z "$comp" ]; then
		echo "FAIL: no $name button in $png"
		failures=$((failures + 1))
		return
	fi
	geometry=${comp#* }
	IFS='x+' read -r w h x y <<<"$geometry"
	cx=$((x + w / 2))
	cy=$((y + h / 2))
	# The whole button: every pixel of its colour near the patch's centre (the glyph may split the patch).
	box=$(convert "$png" -crop "48x48+$((cx - 24))+$((cy - 24))" +repage \
		-fill black +opaque "$colour" -fill white -opaque "$colour" -format '%@' info:)
	IFS='x+' read -r bw bh bx by <<<"$box"
	glyph=$(convert "$png" -crop "48x48+$((cx - 24))+$((cy - 24))" +repage -crop "$box" +repage \
		-colorspace gray -threshold 70% -format '%@' info:)
	IFS='x+' read -r gw gh gx gy <<<"$glyph"
	echo "$name button ${bw}x${bh} at $((cx - 24 + bx)),$((cy - 24 + by)); glyph ${gw}x${gh} at +$gx+$gy"
	if [ "$gw" -lt 6 ] || [ "$gh" -lt 6 ] || [ $((gw * 2)) -lt "$gh" ] ||
		[ "$gx" -lt 2 ] || [ "$gy" -lt 2 ] || [ $((gx + gw + 2)) -gt "$bw" ] || [ $((gy + gh + 2)) -gt "$bh" ]; then
		echo "FAIL: the $name glyph is not drawn whole in $png"
		failures=$((failures + 1))
	else
		echo "ok: the $name glyph is drawn whole"
	fi
}

check_button 'srgb(39,174,96)' "✓"
check_button 'srgb(192,57,43)' "✗"
exit $((failures != 0))
