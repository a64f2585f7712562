#!/bin/sh
# Renders a manual page with every groff warning on; any warning fails.
warnings=$(groff -man -ww -z "$1" 2>&1) || exit 1
[ -z "$warnings" ] || { printf '%s\n' "$warnings"; exit 1; }
