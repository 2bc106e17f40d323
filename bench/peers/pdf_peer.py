"""The two documents of bench/pdf_bench.cpp built with reportlab, as a rival
writing this program in Python would build them.

    pdf_peer.py               one JSON line: ms per build and bytes of each document
    pdf_peer.py --out DIR     writes invoice.pdf and table.pdf to DIR, to look at

The invoice is the benchmark's fitted one-page bill of 10 goods rows: the
letterhead, the export header table, the goods table with its filler and total
rows, the signatory gap, the diagonal watermark and "Page x of y". As in
VELDORA it is tried at scale 1.0, 0.94, ... until it fits one page, then the
filler row is grown to fill the page; as in VELDORA the tries only measure
(they flow the story into pages without drawing it), so a bill that fits is
made into one PDF. The table is the letterhead and a
2,360-row goods table with its heading repeated on every page (50 pages).
Text is set in Noto Sans, embedded as in VELDORA's PDFs (Helvetica when the
font is missing).
"""

import io
import json
import math
import os
import sys
import time
from xml.sax.saxutils import escape

from reportlab.lib import colors
from reportlab.lib.enums import TA_CENTER, TA_LEFT, TA_RIGHT
from reportlab.lib.pagesizes import A4
from reportlab.lib.styles import ParagraphStyle
from reportlab.lib.units import mm
from reportlab.pdfbase import pdfmetrics
from reportlab.pdfbase.ttfonts import TTFont
from reportlab.pdfgen import canvas as rl_canvas
from reportlab.platypus import (BaseDocTemplate, Frame, LongTable, PageBreak, PageTemplate, Paragraph,
                                Spacer, Table, TableStyle)
from reportlab.platypus.flowables import HRFlowable

PAGE_W, PAGE_H = A4
PDF_MARGIN = 8 * mm
PDF_CONTENT_W = PAGE_W - 2 * PDF_MARGIN
FRAME_H = PAGE_H - 2 * PDF_MARGIN - 12
MAX_SINGLE_PAGE_ROWS = 15
FIT_SCALES = (1.0, 0.94, 0.88, 0.82, 0.76, 0.70, 0.64)
ITEM_COLS = (34, 244, 50, 60, 50, 111.92)
JADE = colors.HexColor("#1f5c4d")
GREY40 = colors.Color(0.4, 0.4, 0.4)

NOTO = "/usr/share/fonts/truetype/noto/"
if os.path.exists(NOTO + "NotoSans-Regular.ttf") and os.path.exists(NOTO + "NotoSans-Bold.ttf"):
    pdfmetrics.registerFont(TTFont("NotoSans", NOTO + "NotoSans-Regular.ttf"))
    pdfmetrics.registerFont(TTFont("NotoSans-Bold", NOTO + "NotoSans-Bold.ttf"))
    pdfmetrics.registerFontFamily("NotoSans", normal="NotoSans", bold="NotoSans-Bold",
                                  italic="NotoSans", boldItalic="NotoSans-Bold")
    FONT, FONT_BOLD = "NotoSans", "NotoSans-Bold"
else:
    FONT, FONT_BOLD = "Helvetica", "Helvetica-Bold"

COMPANY = {
    "company_name": "Kaveri Export House", "address": "12 Anna Salai\nTeynampet", "location": "Chennai 600018",
    "phone": "+91 44 2434 1200", "email": "accounts@kaveri.example", "gst": "33ABCDE1234F1Z5",
    "gst_state": "Tamil Nadu", "watermark_text": "Original for recipient",
}
INVOICE = {
    "invoice_no": "KEH/2026-27/0142", "invoice_date": "14-12-2026", "other_reference": "PO 7781",
    "bill_to_name": "Harbor Trading LLC", "bill_to_address": "88 Pier Road\nDubai", "bill_to_country": "UAE",
    "bill_to_city": "Dubai", "bill_to_phone": "+971 4 555 0101", "bill_to_email": "buy@harbor.example",
    "ship_to_name": "Harbor Trading LLC", "ship_to_address": "Warehouse 4, Jebel Ali", "ship_to_country": "UAE",
    "country_origin": "India", "country_destination": "UAE", "pre_carriage": "Road", "place_of_receipt": "Chennai",
    "terms": "FOB", "transport_mode": "Sea", "port_of_loading": "Chennai", "port_of_discharge": "Jebel Ali",
    "place_of_delivery": "Dubai", "payment_terms": "30 days", "vehicle_no": "TN01AB1234",
}


def style(name, bold, size, leading, align=TA_LEFT):
    return ParagraphStyle(name, fontName=FONT_BOLD if bold else FONT, fontSize=size, leading=leading,
                          alignment=align)


def make_styles(k):
    return {
        "c_small": style("c_small", False, 6.5 * k, 8 * k),
        "c_body": style("c_body", False, 7.8 * k, 9.6 * k),
        "c_body_b": style("c_body_b", True, 7.8 * k, 9.6 * k),
        "c_title": style("c_title", True, 11 * k, 13 * k, TA_CENTER),
        "c_letterhead": style("c_letterhead", True, 18 * k, 21 * k, TA_CENTER),
    }


def lines(text):
    return escape(text).replace("\r\n", "\n").replace("\n", "<br/>")


def pc(text, st):
    return Paragraph(lines(text), st)


def grey_label(text, st):
    return Paragraph('<font color="#555555">%s</font>' % escape(text), st["c_small"])


def letterhead(co, st):
    name = Paragraph(escape(co["company_name"].upper()), st["c_letterhead"])
    t = Table([[name]], colWidths=[PDF_CONTENT_W],
              style=[("LEFTPADDING", (0, 0), (-1, -1), 0), ("RIGHTPADDING", (0, 0), (-1, -1), 0),
                     ("TOPPADDING", (0, 0), (-1, -1), 0), ("BOTTOMPADDING", (0, 0), (-1, -1), 0),
                     ("VALIGN", (0, 0), (-1, -1), "MIDDLE")])
    return [t, Spacer(0, 1 * mm),
            HRFlowable(width=PDF_CONTENT_W, thickness=1.2, color=JADE, spaceBefore=0, spaceAfter=1.5 * mm)]


def company_block(co, st):
    out = ["<b>%s</b>" % escape(co["company_name"]), lines(co["address"]), escape(co["location"]),
           "Tel: %s | Email: %s" % (escape(co["phone"]), escape(co["email"])),
           "GST: %s" % escape(co["gst"]), "State: %s" % escape(co["gst_state"])]
    return Paragraph("<br/>".join(out), st["c_body"])


def party_block(box_label, inv, prefix, include_email, st):
    out = [grey_label(box_label, st)]
    f = lambda suffix: inv.get(prefix + suffix, "")
    if f("_name"):
        out.append(pc(f("_name"), st["c_body_b"]))
    if f("_address"):
        out.append(pc(f("_address"), st["c_body"]))
    place = ", ".join(v for v in (f("_country"), f("_state"), f("_city")) if v)
    if place:
        out.append(pc(place, st["c_body"]))
    contact = []
    if f("_phone"):
        contact.append("Tel: " + escape(f("_phone")))
    if include_email and inv.get("bill_to_email"):
        contact.append("Email: " + escape(inv["bill_to_email"]))
    if contact:
        out.append(Paragraph(" | ".join(contact), st["c_small"]))
    return out


def header_table(co, inv, st, transport_pairs):
    def labelled(label, value):
        return [grey_label(label, st), pc(value, st["c_body_b"])]

    right1 = [grey_label("Invoice No. & Date", st),
              Paragraph("<b>%s</b>&nbsp;&nbsp;Date: <b>%s</b>" % (escape(inv["invoice_no"]),
                                                                   escape(inv["invoice_date"])), st["c_body"]),
              Spacer(0, 0.8 * mm)] + labelled("Other Reference(s)", inv["other_reference"])
    rows = [
        [[grey_label("Exporter", st), company_block(co, st)], right1],
        [party_block("Consignee (Ship To)", inv, "ship_to", False, st),
         party_block("Buyer (Bill To)", inv, "bill_to", True, st)],
        [labelled("Country of Origin of Goods", inv["country_origin"]),
         labelled("Destination (Country / State / City)", inv["country_destination"])],
        [labelled("Pre-Carriage by", inv["pre_carriage"]),
         labelled("Place of Receipt by Pre-Carrier", inv["place_of_receipt"])],
        [labelled("Terms of Delivery", inv["terms"]), labelled("Vessel / Flight / Road", inv["transport_mode"])],
        [labelled("Port of Loading", inv["port_of_loading"]), labelled("Port of Discharge", inv["port_of_discharge"])],
        [labelled("Place of Delivery", inv["place_of_delivery"]), labelled("Payment Terms", inv["payment_terms"])],
    ]
    pairs = [p for p in transport_pairs if p[1]]
    if inv.get("vehicle_no"):
        pairs.insert(min(2, len(pairs)), ("Motor Vehicle No.", inv["vehicle_no"]))
    for i in range(0, len(pairs), 2):
        rows.append([labelled(*pairs[i]), labelled(*pairs[i + 1]) if i + 1 < len(pairs) else ""])
    ts = [("BOX", (0, 0), (-1, -1), 0.8, colors.black), ("INNERGRID", (0, 0), (-1, -1), 0.5, colors.black),
          ("VALIGN", (0, 0), (-1, -1), "TOP"), ("TOPPADDING", (0, 0), (-1, -1), 1.5),
          ("BOTTOMPADDING", (0, 0), (-1, -1), 2)]
    return Table(rows, colWidths=[PDF_CONTENT_W / 2, PDF_CONTENT_W / 2], style=ts)


def item_rows(n):
    return [[str(i), "Cotton yarn 40s combed, lot %d" % (1000 + i), "5205", str((i % 7 + 1) * 10), "KGS",
             "%d.%02d" % (1000 + i * 37, i % 100)] for i in range(1, n + 1)]


ITEM_STYLE = TableStyle([
    ("GRID", (0, 0), (-1, -1), 0.5, GREY40), ("BACKGROUND", (0, 0), (-1, 0), JADE),
    ("TEXTCOLOR", (0, 0), (-1, 0), colors.white), ("FONT", (0, 0), (-1, -1), FONT, 8, 10),
    ("FONT", (0, 0), (-1, 0), FONT_BOLD, 8, 10), ("ALIGN", (3, 0), (-1, -1), "RIGHT"),
    ("VALIGN", (0, 0), (-1, -1), "MIDDLE"),
])
HEAD = ["No.", "Description", "HSN", "Qty", "Unit", "Amount"]


def paged_tables(body, tail, filler):
    chunks = [body[i:i + MAX_SINGLE_PAGE_ROWS] for i in range(0, len(body), MAX_SINGLE_PAGE_ROWS)] or [[]]
    out = []
    for k, chunk in enumerate(chunks):
        last = k + 1 == len(chunks)
        rows = [HEAD] + chunk
        heights = [None] * len(rows)
        if last:
            rows += tail
            heights += [filler] + [None] * (len(tail) - 1)
        if k:
            out.append(PageBreak())
        out.append(Table(rows, colWidths=ITEM_COLS, rowHeights=heights, style=ITEM_STYLE, repeatRows=1))
    return out


def story_height(story):
    h = 0.0
    for f in story:
        _, fh = f.wrap(PDF_CONTENT_W, 1e6)
        h += fh + f.getSpaceBefore() + f.getSpaceAfter()
    return h


def watermark(c, doc):
    text = COMPANY["watermark_text"].upper()
    diagonal = math.hypot(PAGE_W, PAGE_H)
    at1 = pdfmetrics.stringWidth(text, FONT_BOLD, 100) / 100 or 1
    size = min(150, 0.72 * diagonal / at1)
    c.saveState()
    c.translate(PAGE_W / 2, PAGE_H / 2)
    c.rotate(math.degrees(math.atan2(PAGE_H, PAGE_W)))
    c.setFillColor(colors.black)
    c.setFillAlpha(0.11)
    c.setFont(FONT_BOLD, size)
    c.drawCentredString(0, -0.35 * size, text)
    c.restoreState()


class NumberedCanvas(rl_canvas.Canvas):
    """Holds the pages back until the end, so each can say "Page x of y"."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self._pages = []

    def showPage(self):
        self._pages.append(dict(self.__dict__))
        self._startPage()

    def save(self):
        total = len(self._pages)
        for state in self._pages:
            self.__dict__.update(state)
            self.setFont(FONT, 7)
            self.setFillGray(0.3)
            self.drawRightString(PAGE_W - PDF_MARGIN, PDF_MARGIN / 2, "Page %d of %d" % (self._pageNumber, total))
            super().showPage()
        super().save()


def build_doc(story):
    buf = io.BytesIO()
    doc = BaseDocTemplate(buf, pagesize=A4, leftMargin=PDF_MARGIN, rightMargin=PDF_MARGIN, topMargin=PDF_MARGIN,
                          bottomMargin=PDF_MARGIN, title="", author="", creator="")
    frame = Frame(PDF_MARGIN, PDF_MARGIN, PDF_CONTENT_W, PAGE_H - 2 * PDF_MARGIN, leftPadding=0, rightPadding=0,
                  topPadding=6, bottomPadding=6, id="body")
    doc.addPageTemplates([PageTemplate(id="page", frames=[frame], onPage=watermark)])
    doc.build(story, canvasmaker=NumberedCanvas)
    return buf.getvalue(), doc.page


def flow_pages(story):
    """The pages the story takes, found by flowing it into the frame as the
    document build does (wrap, split at the page's foot, a page break), with
    nothing drawn and no PDF made."""
    pages, avail, placed = 1, FRAME_H, False
    queue = list(story)
    while queue:
        f = queue.pop(0)
        if isinstance(f, PageBreak):
            if placed:
                pages, avail, placed = pages + 1, FRAME_H, False
            continue
        _, h = f.wrap(PDF_CONTENT_W, avail)
        # The space before is dropped at the top of a frame, as the build drops it.
        need = h + (f.getSpaceBefore() if placed else 0)
        if need <= avail + 1e-6:
            avail -= need + f.getSpaceAfter()
            placed = True
            continue
        parts = f.split(PDF_CONTENT_W, avail)
        if parts:
            queue[0:0] = parts
            continue
        if placed:
            queue.insert(0, f)
            pages, avail, placed = pages + 1, FRAME_H, False
            continue
        avail -= h  # taller than a page and unsplittable: it runs over the foot
        placed = True
    return pages


def invoice_pdf(rows):
    items = item_rows(rows)

    def build(filler, st, measure_only=False):
        story = letterhead(COMPANY, st)
        story.append(Paragraph("<b>INVOICE</b>", st["c_title"]))
        story.append(header_table(COMPANY, INVOICE, st, [("Transporter", "Blue Dart"), ("Mode", "Road")]))
        story.append(Spacer(0, 4))
        tail = [[""] * 6, ["", "Total", "", "", "", "99,999.00"]]
        story += paged_tables(items, tail, filler)
        story.append(Spacer(0, 7 * mm))
        h = story_height(story)
        if measure_only:
            return None, flow_pages(story), h
        pdf, pages = build_doc(story)
        return pdf, pages, h

    # As VELDORA fits a bill: a try's PDF is made only when it may be the
    # answer (a paged bill's, which flows as it is, or the smallest scale's);
    # the other tries only count their pages, and are built again in the rare
    # case that no padded build fits. One PDF is made for a bill that fits.
    paged = rows > MAX_SINGLE_PAGE_ROWS
    last = None
    for i, scale in enumerate(FIT_SCALES):
        st = make_styles(scale)
        drawn = paged or i + 1 == len(FIT_SCALES)
        last = build(1.0, st, measure_only=not drawn)
        if last[1] > 1:
            if paged:
                return last[0]
            continue

        def kept():
            return last[0] if drawn else build(1.0, st)[0]

        free = FRAME_H - last[2] - 2
        for _ in range(8):
            if free < 2:
                return kept()
            padded = build(1.0 + free, st)
            if padded[1] == 1:
                return padded[0]
            free -= 6
        return kept()
    return last[0]


def long_table_pdf(rows):
    t = LongTable([HEAD] + item_rows(rows), colWidths=ITEM_COLS, style=ITEM_STYLE, repeatRows=1)
    story = letterhead(COMPANY, make_styles(1.0)) + [t]
    return build_doc(story)


def per_build_ms(fn, min_seconds, min_runs):
    fn()  # warm-up: fonts, caches
    n, t0 = 0, time.perf_counter()
    while True:
        out = fn()
        n += 1
        elapsed = time.perf_counter() - t0
        if n >= min_runs and elapsed >= min_seconds:
            return elapsed * 1000 / n, out


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "--out":
        os.makedirs(sys.argv[2], exist_ok=True)
        with open(os.path.join(sys.argv[2], "invoice.pdf"), "wb") as f:
            f.write(invoice_pdf(10))
        pdf, pages = long_table_pdf(2360)
        with open(os.path.join(sys.argv[2], "table.pdf"), "wb") as f:
            f.write(pdf)
        return
    inv_ms, inv = per_build_ms(lambda: invoice_pdf(10), 1.0, 3)
    tab_ms, (tab, pages) = per_build_ms(lambda: long_table_pdf(2360), 1.0, 2)
    print(json.dumps({"invoice_ms": inv_ms, "invoice_bytes": len(inv), "table_ms": tab_ms, "table_bytes": len(tab),
                      "table_pages": pages, "font": FONT}))


if __name__ == "__main__":
    main()
