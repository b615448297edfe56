#!/usr/bin/env python3
"""Writes one generated page of the scrolling-capture page table and what the comparison needs.

usage: pages.py CASE DIR
Writes DIR/page.html (what the browser shows), DIR/settled.html (the same page with every picture
drawn whole from the start, for the browser's full-page reference) and DIR/spec.json. Each page is
a column of rows, each with a marker stripe at page x 4..10 in a colour of its own, so the
comparison can place the stitched image; the rows otherwise share one layout.
spec.json: row height, the page's width, the spinner's box in page pixels (or null), the sidebar's
width and whether the window shows its scrollbar.
"""
import json
import sys

case, out = sys.argv[1], sys.argv[2]


def marker(i):
    return ((i * 37) % 256, (i * 91) % 256, (255 - i * 2) % 256)


spec = {"row": 60, "rows": 100, "spinner": None, "sidebar": 0, "scrollbar": False, "gap": 0}
# No overflow setting on the body: one would make it the scroll container of the sticky sidebar,
# which would then scroll with the page.
style = ["html,body{margin:0}", "body{font:22px sans-serif}",
         ".r{position:relative;box-sizing:border-box;padding-left:140px}",
         ".m{position:absolute;left:4px;top:0;width:6px;height:100%}"]
body = []
script = ""
if not case.startswith("whole-window"):
    # No scrollbar in the window: the selection is the page alone.
    style.append("::-webkit-scrollbar{display:none}")
else:
    spec["scrollbar"] = True

# A section heading every fifth row, each with a spinner at mid width that never stops (also saved
# as the captured area while they turn).
heading_every = 5 if case.startswith("spinner-headings") else 0
if case.startswith("spinner-"):
    x = {"spinner-left": 14, "spinner-third": 300, "spinner-middle": 450, "spinner-headings": 450,
         "spinner-headings-save": 450}[case]
    rows_with = [i for i in range(spec["rows"]) if i % heading_every == 2] if heading_every else [2]
    spec["spinners"] = [[x - 2, i * 60 + 16, x + 30, i * 60 + 48] for i in rows_with]
    # What each spinner is drawn over (its row's background) and in, so one spinner's real views
    # tell another's.
    spec["spinner_over"] = [[(i * 53) % 96 + 160, (i * 29) % 96 + 160, (i * 71) % 96 + 160] for i in rows_with]
    spec["spinner_ink"] = [0x22, 0x22, 0x22]
    spec["spinner"] = spec["spinners"][0]
    style.append(".spin{position:absolute;left:%dpx;top:18px;width:24px;height:24px;border:4px solid #222;"
                 "border-top-color:transparent;border-radius:50%%;box-sizing:border-box;animation:s .8s steps(4) infinite}"
                 "@keyframes s{to{transform:rotate(360deg)}}" % x)
# A documentation page: a header that sticks across the top, and below it a sidebar of links that
# sticks beside the text, as tall as the window.
header = 52 if case == "docs" else 0
if case == "docs":
    spec["sidebar"] = 180
    style.append("#top{position:sticky;top:0;height:52px;background:#20304a;color:#fff;font:20px sans-serif;"
                 "line-height:52px;padding-left:16px;z-index:2}"
                 "#wrap{display:flex;align-items:flex-start}#side{position:sticky;top:52px;width:180px;"
                 "height:calc(100vh - 52px);flex:none;background:#e6e8f2;font:14px sans-serif;line-height:20px;"
                 "padding:4px 12px;box-sizing:border-box;overflow:hidden;white-space:nowrap}#main{flex:1}")
if case == "sidebar":
    spec["sidebar"] = 180
    style.append("body{display:flex;align-items:flex-start}#side{position:sticky;top:0;width:180px;height:100vh;"
                 "flex:none;background:#e6e8f2;font:14px sans-serif;line-height:20px;padding:4px 12px;box-sizing:border-box;"
                 "overflow:hidden;white-space:nowrap}"
                 "#main{flex:1}")
if case.startswith("fade") or case == "lazy" or case.startswith("blur"):
    # Pictures of their own: each shows rows no other row of the page shows.
    style.append(".pic{position:absolute;left:420px;top:6px;width:300px;height:48px}")
    if case == "lazy":
        # A blurred placeholder swapped for the sharp picture a moment after it comes into view.
        style.append(".pic.wait{background:#bbb !important;filter:blur(3px)}")
        script = ("const o=new IntersectionObserver(es=>es.forEach(e=>e.isIntersecting&&"
                  "setTimeout(()=>e.target.classList.remove('wait'),250)));"
                  "document.querySelectorAll('.pic').forEach(p=>o.observe(p))")
    elif case.startswith("blur"):
        # Blurred at first, sharpening once in view.
        style.append(".pic{filter:blur(10px);transition:filter .6s}.pic.in{filter:none}")
        script = ("const o=new IntersectionObserver(es=>es.forEach(e=>e.isIntersecting&&e.target.classList.add('in')));"
                  "document.querySelectorAll('.pic').forEach(p=>o.observe(p))")
    else:
        style.append(".pic{opacity:0;transition:opacity .6s}.pic.in{opacity:1}")
        script = ("const o=new IntersectionObserver(es=>es.forEach(e=>e.isIntersecting&&e.target.classList.add('in')));"
                  "document.querySelectorAll('.pic').forEach(p=>o.observe(p))")
if case == "whole-window-caret":
    # A text field with the focus in the third row: its caret blinks, in the window's selection.
    spec["spinner"] = [446, 2 * 60 + 10, 656, 2 * 60 + 50]
    style.append("#field{position:absolute;left:450px;top:14px;width:200px;height:32px;font:18px sans-serif}")
    script = "document.getElementById('field').focus()"
if case == "list":
    spec["row"], spec["rows"] = 40, 150
if case.startswith("gap"):
    spec["gap"] = 546

bands = ["#e8f0fc", "#fcece4", "#e6f8ea", "#f4e8fa"]
rows = []
for i in range(spec["rows"]):
    m = "<span class=m style=\"background:rgb(%d,%d,%d)\"></span>" % marker(i)
    h = spec["row"]
    if case == "list":
        rows.append(f'<div class=r style="height:40px;line-height:40px;background:{bands[i % 4]}">{m}'
                    f'<b>Inbox</b> message row {i + 1:04d}</div>')
        continue
    extra = ""
    if case.startswith("spinner-") and (i % heading_every == 2 if heading_every else i == 2):
        extra = "<span class=spin></span>"
    if case == "whole-window-caret" and i == 2:
        extra = "<input id=field>"
    if (case.startswith("fade") or case == "lazy" or case.startswith("blur")) and i % 8 == 5:
        look = f"background:linear-gradient(160deg,hsl({i * 47 % 360},70%,45%),hsl({(i * 47 + 150) % 360},70%,60%))"
        extra = (f"<span class=\"pic wait\" style=\"{look}\"></span>" if case == "lazy"
                 else f"<span class=pic style=\"{look}\"></span>")
    rows.append(f'<div class=r style="height:{h}px;line-height:{h}px;background:rgb({(i * 53) % 96 + 160},'
                f'{(i * 29) % 96 + 160},{(i * 71) % 96 + 160})">{m}Row {i} of the page{extra}</div>')
    if case.startswith("gap") and i == 11:
        # Blank rows of the page's own background between two parts of it.
        rows.append('<div style="height:546px;background:#fff"></div>')
if case == "sidebar":
    links = "".join(f"<div>Section {n} of the guide</div>" for n in range(1, 41))  # 40 links, 800 px
    body = [f'<div id=side>{links}</div><div id=main>', *rows, "</div>"]
elif case == "docs":
    links = "".join(f"<div>Section {n} of the guide</div>" for n in range(1, 41))
    body = ['<div id=top>The guide</div>', f'<div id=wrap><div id=side>{links}</div><div id=main>', *rows, "</div></div>"]
else:
    body = rows

html = ("<!doctype html><html><head><meta charset=utf-8><style>" + "".join(style) + "</style></head><body>" +
        "\n".join(body) + (f"<script>{script}</script>" if script else "") + "</body></html>")
open(f"{out}/page.html", "w").write(html)
settled = (html.replace(".pic{opacity:0;transition:opacity .6s}", ".pic{opacity:1}").replace('class="pic wait"', "class=pic")
           .replace(".pic{filter:blur(10px);transition:filter .6s}", ".pic{}"))
open(f"{out}/settled.html", "w").write(settled)
spec["marker"] = [list(marker(i)) for i in range(spec["rows"])]
spec["tops"] = [header + i * spec["row"] + (spec["gap"] if i > 11 else 0) for i in range(spec["rows"])]
spec["header"] = header
spec["marker_x"] = 7 + spec["sidebar"]
# Page rows of the pictures that fade or load in: rows the capture may leave out when it never saw
# them settled.
spec["pictures"] = ([[spec["tops"][i] + 6, spec["tops"][i] + 54] for i in range(spec["rows"]) if i % 8 == 5]
                    if case.startswith("fade") or case == "lazy" or case.startswith("blur") else [])
json.dump(spec, open(f"{out}/spec.json", "w"))
