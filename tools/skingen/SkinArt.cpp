/*
 * Draws the skin pictures of a generator tool from one row description: DrawSkin looks the row's
 * kind up in a fixed table and hands the row to one painter function. Controls with states
 * (buttons, boxes, links, tabs, the close button, the arrows) go through Strip, which cuts the
 * image into row.frames equal bands stacked top to bottom and paints each band with its own face
 * index under a clip. The other kinds paint one picture of row.width × row.height. Each uses
 * row.colour as the skin colour and row.caption as text, or as data: the spinner's frame, the
 * guide's marked tile, the logo's emblem. An unknown kind gives a null QImage.
 */
#include "SkinArt.h"

#include <QFont>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>

namespace {

// Shared by several kinds: white for grounds and captions, and the grey fill and text of the
// disabled faces.
const QColor kWhite(0xFF, 0xFF, 0xFF);
const QColor kDisabledFill(0xC8, 0xCB, 0xD2);
const QColor kDisabledText(0x8A, 0x8F, 0x9A);

// Sizes are set in pixels, so a picture comes out the same on any screen; the families are tried
// in order, ending at a generic sans-serif.
QFont Font(int px, bool bold = false) {
  QFont font;
  font.setFamilies({QStringLiteral("나눔고딕"), QStringLiteral("NanumGothic"), QStringLiteral("sans-serif")});
  font.setPixelSize(px);
  font.setBold(bold);
  font.setHintingPreference(QFont::PreferFullHinting);
  return font;
}

// The font of the given size, made smaller until the text fits the width.
QFont FittedFont(const QString& text, int px, int maxWidth, bool bold = false) {
  QFont font = Font(px, bold);
  while (px > 8 && QFontMetrics(font).horizontalAdvance(text) > maxWidth) font = Font(--px, bold);
  return font;
}

QImage Blank(int w, int h) {
  // Premultiplied ARGB filled transparent, so whatever a painter leaves untouched stays
  // see-through in the output.
  QImage image(w, h, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// Calls face(painter, index, rect) for each face of a strip.
using FacePainter = std::function<void(QPainter&, int, const QRectF&)>;
QImage Strip(const SkinRow& row, const FacePainter& face) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Integer division: a 100-pixel row of 4 frames gives 25-pixel bands, and with 102 pixels the
  // last 2 rows stay transparent. row.frames must be at least 1.
  const int fh = row.height / row.frames;
  for (int i = 0; i < row.frames; ++i) {
    // save/restore keeps one face's pen, brush, font and clip from reaching the next. The clip
    // keeps antialiased edges and long captions inside their own band.
    p.save();
    p.setClipRect(0, i * fh, row.width, fh);
    face(p, i, QRectF(0, i * fh, row.width, fh));
    p.restore();
  }
  return image;
}

// Buttons: 0 normal, 1 pressed, 2 hover, 3 disabled.
QImage Button(const SkinRow& row) {
  return Strip(row, [&](QPainter& p, int i, const QRectF& r) {
    QColor top, bottom;
    // Pressed is darker and hover lighter than normal, while disabled ignores the skin colour.
    // Normal runs from a slightly lighter top down to the plain colour.
    switch (i) {
      case 1: top = row.colour.darker(135); bottom = row.colour.darker(120); break;
      case 2: top = row.colour.lighter(135); bottom = row.colour.lighter(112); break;
      case 3: top = bottom = kDisabledFill; break;
      default: top = row.colour.lighter(112); bottom = row.colour; break;
    }
    QLinearGradient fill(r.topLeft(), r.bottomLeft());
    fill.setColorAt(0, top);
    fill.setColorAt(1, bottom);
    // The half-pixel inset puts the one-pixel pen on pixel centres, so the border stays sharp and
    // inside the band.
    const QRectF body = r.adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(i == 3 ? kDisabledFill.darker(110) : row.colour.darker(130), 1));
    p.setBrush(fill);
    p.drawRoundedRect(body, 3, 3);
    // Returns only from this face's lambda, so a face without a caption still gets its body.
    if (row.caption.isEmpty()) return;
    // Bold, starting at 14 px, with 4 px kept free on each side.
    p.setFont(FittedFont(row.caption, 14, static_cast<int>(r.width()) - 8, true));
    p.setPen(i == 3 ? kDisabledText : kWhite);
    // The pressed face moves its caption one pixel right and down, so the button looks pushed in.
    p.drawText(r.translated(i == 1 ? 1 : 0, i == 1 ? 1 : 0), Qt::AlignCenter, row.caption);
  });
}

// Check and option boxes: 0 normal, 1 hover, 2 pressed, 3 disabled,
// 4 ticked, 5 ticked hover, 6 ticked pressed.
QImage Box(const SkinRow& row, bool round) {
  return Strip(row, [&](QPainter& p, int i, const QRectF& r) {
    // The square box is centred in its band. For example, a 20 × 16 band gives side 15 and a box
    // 2.5 px from the left and 0.5 px from the top.
    const qreal side = std::min(r.width(), r.height()) - 1;
    const QRectF box(r.x() + (r.width() - side) / 2, r.y() + (r.height() - side) / 2, side, side);
    const bool ticked = i >= 4;
    // Faces 4 to 6 reuse the states 0 to 2 of the unticked ones.
    const int state = ticked ? i - 4 : i;  // 0 normal, 1 hover, 2 pressed, 3 disabled
    QColor border = state == 3 ? kDisabledFill : (state == 2 ? row.colour.darker(125) : row.colour);
    QColor fill = kWhite;
    // Only unticked hover and pressed faces get a tinted ground; disabled overrides it. A ticked
    // square box is filled with the mark colour instead (below).
    if (!ticked && state == 1) fill = row.colour.lighter(185);
    if (!ticked && state == 2) fill = row.colour.lighter(150);
    if (state == 3) fill = QColor(0xF0, 0xF0, 0xF2);
    QColor mark = state == 1 ? row.colour.lighter(125) : (state == 2 ? row.colour.darker(125) : row.colour);
    p.setPen(QPen(border, 1));
    if (round) {
      p.setBrush(fill);
      p.drawEllipse(box);
      if (ticked) {
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        // The option's dot has a radius of 0.27 of the box side.
        p.drawEllipse(box.center(), side * 0.27, side * 0.27);
      }
      return;
    }
    p.setBrush(ticked ? mark : fill);
    p.drawRoundedRect(box, 2, 2);
    if (ticked) {
      QPainterPath tick;
      // The tick's points are fractions of the side, so it scales with the box.
      tick.moveTo(box.x() + side * 0.22, box.y() + side * 0.52);
      tick.lineTo(box.x() + side * 0.42, box.y() + side * 0.72);
      tick.lineTo(box.x() + side * 0.78, box.y() + side * 0.30);
      p.setPen(QPen(kWhite, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
      p.setBrush(Qt::NoBrush);
      p.drawPath(tick);
    }
  });
}

// Text links: 0 normal, 1 pressed, 2 hover, 3 disabled.
QImage Link(const SkinRow& row) {
  return Strip(row, [&](QPainter& p, int i, const QRectF& r) {
    // The normal link is a fixed grey rather than the skin colour; hover shows the skin colour and
    // pressed a darker one. The index is taken modulo 4, so a fifth frame or more reuses these
    // colours.
    const QColor colours[] = {QColor(0x55, 0x58, 0x60), row.colour.darker(120), row.colour, kDisabledText};
    QFont font = FittedFont(row.caption, 12, static_cast<int>(r.width()) - 2);
    // Only the pressed and hover faces are underlined.
    font.setUnderline(i == 1 || i == 2);
    p.setFont(font);
    p.setPen(colours[i % 4]);
    p.drawText(r, Qt::AlignCenter, row.caption);
  });
}

// Side tabs, as check boxes: 0 normal, 1 hover, 2 pressed, 3 disabled,
// 4 selected, 5 selected hover, 6 selected pressed. A selected tab is
// filled with the skin colour and joins the page on its right.
QImage Tab(const SkinRow& row) {
  return Strip(row, [&](QPainter& p, int i, const QRectF& r) {
    const bool selected = i >= 4;
    const int state = selected ? i - 4 : i;
    // The disabled grey overrides both selected and unselected faces.
    QColor fill = selected ? row.colour : QColor(0xF3, 0xF4, 0xF6);
    if (state == 1) fill = selected ? row.colour.lighter(112) : QColor(0xE8, 0xEA, 0xEE);
    if (state == 2) fill = selected ? row.colour.darker(115) : QColor(0xDD, 0xE0, 0xE5);
    if (state == 3) fill = kDisabledFill;
    // The top and bottom pixel rows of the band are left unfilled. The next line draws a separator
    // on the band's last pixel row, because a QRectF's bottom() is y + height.
    p.fillRect(r.adjusted(0, 1, 0, -1), fill);
    p.fillRect(QRectF(r.left(), r.bottom() - 1, r.width(), 1), QColor(0xE3, 0xE5, 0xEA));
    if (row.caption.isEmpty()) return;
    // Bold, starting at 16 px, with 8 px kept free on each side.
    p.setFont(FittedFont(row.caption, 16, static_cast<int>(r.width()) - 16, true));
    // Disabled grey wins first; otherwise the text is white on a selected tab and grey on an
    // unselected one.
    p.setPen(state == 3 ? kDisabledText : selected ? kWhite : QColor(0x55, 0x58, 0x60));
    p.drawText(r, Qt::AlignCenter, row.caption);
  });
}

// The close button (an X) of the help popup's title bar.
QImage Close(const SkinRow& row) {
  return Strip(row, [&](QPainter& p, int i, const QRectF& r) {
    // Faces 1 and 2 get a rounded ground, darker for 1 and lighter for 2. Faces 0 and 3 draw the X
    // alone.
    if (i == 1 || i == 2) {
      p.setPen(Qt::NoPen);
      p.setBrush(i == 1 ? row.colour.darker(135) : row.colour.lighter(125));
      p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 3, 3);
    }
    // Each arm reaches 0.28 of the smaller side from the centre. For example, a 20 × 20 band gives
    // 5.6 px, so the X spans 11.2 px.
    const qreal s = std::min(r.width(), r.height()) * 0.28;
    const QPointF c = r.center();
    p.setPen(QPen(i == 3 ? kDisabledFill : kWhite, 2, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(c + QPointF(-s, -s), c + QPointF(s, s));
    p.drawLine(c + QPointF(-s, s), c + QPointF(s, -s));
  });
}

// Page arrows of the guide popup: 0 normal, 1 pressed, 2 hover, 3 disabled.
QImage Arrow(const SkinRow& row, bool next) {
  return Strip(row, [&](QPainter& p, int i, const QRectF& r) {
    // Ground opacity per face: 70 normal, 150 pressed, 110 hover, 30 disabled.
    const int alpha[] = {70, 150, 110, 30};
    QColor back = row.colour;
    back.setAlpha(alpha[i % 4]);
    p.setPen(Qt::NoPen);
    p.setBrush(back);
    p.drawRoundedRect(r.adjusted(3, 6, -3, -6), 6, 6);
    const QPointF c = r.center();
    // The sign of dx turns the chevron: for next, the ends sit 6 px left of the centre and the
    // point 6 px right, so it points right.
    const qreal dx = next ? 6 : -6;
    QPainterPath chevron;
    chevron.moveTo(c.x() - dx, c.y() - 12);
    chevron.lineTo(c.x() + dx, c.y());
    chevron.lineTo(c.x() - dx, c.y() + 12);
    p.setPen(QPen(i == 3 ? QColor(255, 255, 255, 120) : kWhite, 3.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(chevron);
  });
}

// Progress pieces are cut from one capsule of the piece's height, so the
// caps and the middle column meet without a seam.
QImage Piece(const SkinRow& row, int part /* 0 left, 1 middle, 2 right */, bool track) {
  const int h = row.height;
  // A capsule four times as long as it is high, with a radius of h/2, so its ends are full
  // half-circles.
  const int w = 4 * h;
  QImage capsule = Blank(w, h);
  {
    QPainter p(&capsule);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF body(0.5, 0.5, w - 1, h - 1);
    if (track) {
      p.setPen(QPen(row.colour.darker(112), 1));
      p.setBrush(row.colour);
    } else {
      QLinearGradient fill(0, 0, 0, h);
      fill.setColorAt(0, row.colour.lighter(130));
      fill.setColorAt(1, row.colour);
      p.setPen(Qt::NoPen);
      p.setBrush(fill);
    }
    p.drawRoundedRect(body, h / 2.0, h / 2.0);
  }
  // The left piece starts at the capsule's left end and the right piece ends at its right end. The
  // middle starts at w/2, on the straight part. For example, h 12 gives w 48, and a middle of
  // width 18 covers 24..42, which stays clear of the cap starting at 42.
  const int x = part == 0 ? 0 : (part == 1 ? w / 2 : w - row.width);
  return capsule.copy(x, 0, row.width, h);
}

// A popup or page background: white, a skin-coloured frame and top bar,
// and a light band behind the buttons at the bottom.
QImage Back(const SkinRow& row, bool buttonBand) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  const QRect all(0, 0, row.width, row.height);
  p.fillRect(all, kWhite);
  // A 6-pixel bar of the skin colour across the top.
  p.fillRect(0, 0, row.width, 6, row.colour);
  // Only tall backgrounds (250 px or more) get the band: the bottom 50 px inside the one-pixel
  // frame, with a one-pixel line along its top.
  if (buttonBand && row.height >= 250) {
    const int top = row.height - 50;
    p.fillRect(1, top, row.width - 2, row.height - top - 1, QColor(0xF3, 0xF4, 0xF6));
    p.fillRect(1, top, row.width - 2, 1, QColor(0xE3, 0xE5, 0xEA));
  }
  p.setPen(row.colour);
  p.setBrush(Qt::NoBrush);
  // The frame is drawn last so it lies over the fills. It is one pixel smaller because drawRect's
  // one-pixel pen reaches past the rectangle's right and bottom edges.
  p.drawRect(all.adjusted(0, 0, -1, -1));
  return image;
}

// An input box: white, rounded, a one-pixel border of the row's colour.
QImage Field(const SkinRow& row) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(row.colour, 1));
  p.setBrush(kWhite);
  p.drawRoundedRect(QRectF(0.5, 0.5, row.width - 1, row.height - 1), 3, 3);
  return image;
}

// The self-update window: a white ground, the title on a strip of the
// row's colour, and the bar's track at (16, 38), 271 x 12.
QImage UpgradeBack(const SkinRow& row) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRect(0, 0, row.width, row.height), kWhite);
  // A 28-pixel title strip. The caption starts 10 px in and is fitted to the width less 20.
  p.fillRect(QRect(0, 0, row.width, 28), row.colour);
  if (!row.caption.isEmpty()) {
    p.setFont(FittedFont(row.caption, 14, row.width - 20, true));
    p.setPen(kWhite);
    p.drawText(QRect(10, 0, row.width - 20, 28), Qt::AlignVCenter | Qt::AlignLeft, row.caption);
  }
  p.setPen(QPen(QColor(0xC8, 0xCC, 0xD4), 1));
  p.setBrush(QColor(0xEE, 0xF0, 0xF3));
  // The pen's one-pixel line runs on the columns and rows just outside the track's 271 × 12 inside
  // at (16, 38).
  p.drawRoundedRect(QRectF(15.5, 37.5, 272, 13), 3, 3);
  p.setPen(row.colour);
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRect(0, 0, row.width - 1, row.height - 1));
  return image;
}

// A background without a button band, plus a ring of eight dots of radius 18 centred at mid-width
// and y 52, fading in around the ring.
QImage LoadingBack(const SkinRow& row) {
  QImage image = Back(row, false);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  const int n = 8;
  const QPointF c(row.width / 2.0, 52);
  for (int i = 0; i < n; ++i) {
    QColor dot = row.colour;
    // Integer arithmetic: dot 0 gets 60, dot 1 gets 60 + 27 = 87, and dot 7 gets 255.
    dot.setAlpha(60 + 195 * i / (n - 1));
    p.setBrush(dot);
    // Dot 0 sits right of the centre; since y grows downward, the ring runs clockwise on screen.
    const double a = 2 * 3.14159265358979 * i / n;
    p.drawEllipse(c + QPointF(18 * std::cos(a), 18 * std::sin(a)), 3.5, 3.5);
  }
  return image;
}

// The help popup: a 31-pixel title bar (the close button sits on it).
QImage HelpBack(const SkinRow& row) {
  QImage image = Back(row, false);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.fillRect(0, 0, row.width, 31, row.colour);
  p.setFont(Font(14, true));
  p.setPen(kWhite);
  // The title's box stops 60 px short of the right edge, leaving room for the close button on the
  // bar.
  p.drawText(QRect(12, 0, row.width - 60, 31), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("도움말"));
  return image;
}

// A guide picture: the unit's screen with its menu, the item to choose
// marked in the skin colour.
// A wizard page: white above, a dark band from y 285 down (the lower part
// where the question, the progress and the buttons stand).
QImage WizardPageBack(const SkinRow& row) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  p.fillRect(0, 0, row.width, row.height, kWhite);
  // Clamped to the height, so an image of 285 px or less is all white and the band fills draw
  // nothing.
  const int band = std::min(285, row.height);
  p.fillRect(0, band, row.width, row.height - band, row.colour);
  p.fillRect(0, band, row.width, 2, row.colour.lighter(140));
  return image;
}

// A plain filled panel with its caption centred in white (headers, the
// progress strip, the finish picture, the notes picture, markers).
QImage Panel(const SkinRow& row) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  p.fillRect(0, 0, row.width, row.height, row.colour);
  // A caption of "-" means no text.
  if (row.caption != QLatin1String("-")) {
    p.setPen(kWhite);
    // A third of the height, kept within 10 to 22 px. For example, 48 gives 16 and 90 gives 22.
    p.setFont(Font(std::clamp(row.height / 3, 10, 22), true));
    p.drawText(QRect(0, 0, row.width, row.height), Qt::AlignCenter, row.caption);
  }
  return image;
}

// A highlight: a faint wash of the colour with an accent bar on the left,
// translucent so the page's drawing beneath shows through.
QImage Outline(const SkinRow& row) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QColor wash = row.colour;
  // An alpha of 28 out of 255 keeps the wash faint.
  wash.setAlpha(28);
  p.setPen(Qt::NoPen);
  p.setBrush(wash);
  p.drawRoundedRect(QRectF(0, 0, row.width, row.height), 6, 6);
  p.setBrush(row.colour);
  // A 3-pixel accent bar, 4 px short of the top and the bottom.
  p.drawRect(QRectF(0, 4, 3, row.height - 8));
  return image;
}

// One frame of the progress step's spinner: twelve dots, the one of the
// frame number (the caption) brightest.
QImage Spinner(const SkinRow& row) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  // A caption that is not a number gives frame 0.
  const int frame = row.caption.toInt();
  const QPointF c(row.width / 2.0, row.height / 2.0);
  const double r = std::min(row.width, row.height) / 2.0 - 3;
  for (int i = 0; i < 12; ++i) {
    QColor dot = row.colour;
    // The frame's dot is fully opaque, and each step after it loses 18. With frame 3, dot 4 gets
    // 237 and dot 2 gets 57. For frames 0 to 11 the sum stays non-negative before the modulo.
    dot.setAlpha(255 - ((i - frame + 12) % 12) * 18);
    p.setBrush(dot);
    const double a = 2 * 3.14159265358979 * i / 12;
    // sin for x and minus cos for y put dot 0 at the top and run clockwise.
    p.drawEllipse(QPointF(c.x() + r * std::sin(a), c.y() - r * std::cos(a)), 2.2, 2.2);
  }
  return image;
}

// Draws a dark bezel, then a gradient screen with a 22-pixel status bar holding a clock and a menu
// label. Below it sits a two-row grid of menu tiles, in which the caption replaces one tile and
// that tile is marked.
QImage Guide(const SkinRow& row) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF bezel(0.5, 0.5, row.width - 1, row.height - 1);
  p.setPen(QColor(0x12, 0x14, 0x18));
  p.setBrush(QColor(0x23, 0x26, 0x2D));
  p.drawRoundedRect(bezel, 10, 10);
  const QRectF screen = bezel.adjusted(9, 9, -9, -9);
  QLinearGradient bg(screen.topLeft(), screen.bottomLeft());
  bg.setColorAt(0, QColor(0x2F, 0x3A, 0x4C));
  bg.setColorAt(1, QColor(0x1D, 0x24, 0x30));
  p.setPen(Qt::NoPen);
  p.setBrush(bg);
  p.drawRect(screen);
  const QRectF status(screen.x(), screen.y(), screen.width(), 22);
  p.fillRect(status, QColor(0x15, 0x1A, 0x22));
  p.setFont(Font(12));
  p.setPen(QColor(0xD0, 0xD4, 0xDC));
  p.drawText(status.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignRight, QStringLiteral("12:00"));
  p.drawText(status.adjusted(8, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("메뉴"));

  QStringList items = {QStringLiteral("내비게이션"), QStringLiteral("라디오"), QStringLiteral("미디어"),
                       QStringLiteral("전화"), QStringLiteral("블루투스"), QStringLiteral("화면 설정"),
                       QStringLiteral("음성 안내"), QStringLiteral("즐겨찾기")};
  // Wider than 500 px gives 4 columns, otherwise 3; there are always two rows.
  const int cols = row.width > 500 ? 4 : 3;
  const int count = cols * 2;
  // The marked tile comes from the caption's length and is never tile 0. For example, with 3
  // columns (count 6), a 7-character caption gives 1 + 7 % 5 = 3.
  const int chosen = 1 + (row.caption.size() % (count - 1));
  // Keeps the first 6 or 8 names; four columns use all eight.
  items = items.mid(0, count);
  items[chosen] = row.caption;
  const qreal gap = 8;
  // The grid sits below the status bar, with one gap all round and between tiles.
  const QRectF grid = screen.adjusted(gap, 22 + gap, -gap, -gap);
  const qreal tw = (grid.width() - gap * (cols - 1)) / cols;
  const qreal th = (grid.height() - gap) / 2;
  for (int k = 0; k < count; ++k) {
    const QRectF tile(grid.x() + (k % cols) * (tw + gap), grid.y() + (k / cols) * (th + gap), tw, th);
    const bool mark = k == chosen;
    p.setPen(mark ? QPen(kWhite, 2) : QPen(QColor(0x4A, 0x55, 0x68), 1));
    p.setBrush(mark ? row.colour : QColor(0x34, 0x40, 0x54));
    p.drawRoundedRect(tile, 6, 6);
    p.setFont(FittedFont(items[k], 14, static_cast<int>(tw) - 8, mark));
    p.setPen(kWhite);
    p.drawText(tile, Qt::AlignCenter, items[k]);
    if (mark) {
      p.setPen(QPen(QColor(0xFF, 0xD2, 0x4A), 3));
      p.setBrush(Qt::NoBrush);
      // A yellow ring towards the lower right of the marked tile, like a touch.
      p.drawEllipse(tile.center() + QPointF(tw * 0.3, th * 0.25), 9, 9);
    }
  }
  return image;
}

// A rounded square with a corner radius of a fifth of each side and a vertical gradient. The
// caption is bold at 5/8 of the height, so 48 px gives 30 px.
QImage Icon(const SkinRow& row) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QRectF r(0.5, 0.5, row.width - 1, row.height - 1);
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  fill.setColorAt(0, row.colour.lighter(125));
  fill.setColorAt(1, row.colour.darker(110));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  p.drawRoundedRect(r, row.width / 5.0, row.height / 5.0);
  p.setFont(Font(row.height * 5 / 8, true));
  p.setPen(kWhite);
  p.drawText(r, Qt::AlignCenter, row.caption);
  return image;
}

// Brand logos: an emblem of the brand's own shape over the brand's name.
QImage Logo(const SkinRow& row) {
  // Opaque RGB32 filled white, unlike the transparent kinds.
  QImage image(row.width, row.height, QImage::Format_RGB32);
  image.fill(kWhite);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  const QPointF c(row.width / 2.0, row.height * 0.38);
  const qreal s = row.height * 0.24;
  p.setPen(QPen(row.colour, 5));
  p.setBrush(Qt::NoBrush);
  // The emblem follows the caption's first character: 'O' draws a ring with a dot, 'T' a diamond,
  // and anything else (an empty caption included) a hexagon with a bar.
  const QChar first = row.caption.isEmpty() ? QChar() : row.caption.at(0);
  if (first == QLatin1Char('O')) {
    p.drawEllipse(c, s, s);
    p.setBrush(row.colour);
    p.drawEllipse(c, s * 0.35, s * 0.35);
  } else if (first == QLatin1Char('T')) {
    QPolygonF diamond({c + QPointF(0, -s), c + QPointF(s, 0), c + QPointF(0, s), c + QPointF(-s, 0)});
    p.setBrush(row.colour.lighter(150));
    p.drawPolygon(diamond);
  } else {
    QPolygonF hexagon;
    for (int k = 0; k < 6; ++k) {
      // Vertices start at 30° in steps of 60°, so one vertex sits straight above the centre and
      // one below, with flat sides left and right.
      const double a = 3.14159265358979 / 3 * k + 3.14159265358979 / 6;
      hexagon << c + QPointF(s * std::cos(a), s * std::sin(a));
    }
    p.drawPolygon(hexagon);
    p.drawLine(c + QPointF(-s * 0.5, 0), c + QPointF(s * 0.5, 0));
  }
  // The name fills the band from 66% to 96% of the height, starting at 22 px bold and fitted to
  // the width less 16.
  p.setFont(FittedFont(row.caption, 22, row.width - 16, true));
  p.setPen(row.colour.darker(110));
  p.drawText(QRectF(0, row.height * 0.66, row.width, row.height * 0.3), Qt::AlignCenter, row.caption);
  return image;
}

// The vehicle picture shown before a vehicle is known: a car's outline.
QImage Vehicle(const SkinRow& row) {
  // Not filled first, because the gradient fillRect below covers every pixel.
  QImage image(row.width, row.height, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient bg(0, 0, 0, row.height);
  bg.setColorAt(0, QColor(0xF7, 0xF8, 0xFA));
  bg.setColorAt(1, QColor(0xE4, 0xE7, 0xEC));
  p.fillRect(image.rect(), bg);
  const qreal w = row.width, h = row.height;
  QPainterPath body;
  // The points are fractions of the width and height, so the outline scales with the image.
  body.moveTo(w * 0.08, h * 0.68);
  body.lineTo(w * 0.10, h * 0.52);
  body.lineTo(w * 0.30, h * 0.46);
  body.lineTo(w * 0.40, h * 0.30);
  body.lineTo(w * 0.68, h * 0.30);
  body.lineTo(w * 0.80, h * 0.46);
  body.lineTo(w * 0.92, h * 0.50);
  body.lineTo(w * 0.93, h * 0.68);
  body.closeSubpath();
  p.setPen(QPen(row.colour.darker(120), 2));
  p.setBrush(row.colour.lighter(160));
  p.drawPath(body);
  p.setBrush(QColor(0xD8, 0xE6, 0xF2));
  p.drawPolygon(QPolygonF({QPointF(w * 0.42, h * 0.34), QPointF(w * 0.53, h * 0.34), QPointF(w * 0.53, h * 0.45),
                           QPointF(w * 0.34, h * 0.45)}));
  p.drawPolygon(QPolygonF({QPointF(w * 0.56, h * 0.34), QPointF(w * 0.66, h * 0.34), QPointF(w * 0.75, h * 0.45),
                           QPointF(w * 0.56, h * 0.45)}));
  p.setBrush(QColor(0x33, 0x36, 0x3D));
  // Wheels of radius 0.09 × height centred at 0.69 × height, overlapping the body's lower edge at
  // 0.68.
  p.drawEllipse(QPointF(w * 0.27, h * 0.69), h * 0.09, h * 0.09);
  p.drawEllipse(QPointF(w * 0.75, h * 0.69), h * 0.09, h * 0.09);
  return image;
}

// A start page's face: a 40-pixel title strip carrying the program's name,
// white below it, and a dark strip at the foot for the notice line (its
// title is drawn light grey, white under the pointer).
QImage PageBack(const SkinRow& row) {
  QImage image(row.width, row.height, QImage::Format_RGB32);
  image.fill(kWhite);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  // A 40-pixel title strip; the caption stays in its left half, 16 px in.
  p.fillRect(0, 0, row.width, 40, row.colour);
  p.setFont(Font(16, true));
  p.setPen(kWhite);
  p.drawText(QRect(16, 0, row.width / 2, 40), Qt::AlignVCenter | Qt::AlignLeft, row.caption);
  // A 55-pixel foot strip, darker than the skin colour.
  const int foot = row.height - 55;
  p.fillRect(0, foot, row.width, row.height - foot, row.colour.darker(125));
  p.setPen(row.colour);
  p.drawRect(0, 0, row.width - 1, row.height - 1);
  return image;
}

// The band under a start page's title strip: a light gradient with the
// page's heading on the right.
QImage Header(const SkinRow& row) {
  QImage image(row.width, row.height, QImage::Format_RGB32);
  QPainter p(&image);
  p.setRenderHint(QPainter::TextAntialiasing);
  QLinearGradient fill(0, 0, 0, row.height);
  fill.setColorAt(0, row.colour.lighter(190));
  fill.setColorAt(1, kWhite);
  p.fillRect(image.rect(), fill);
  p.setFont(Font(18, true));
  p.setPen(row.colour.darker(140));
  // Right-aligned in the right half, 20 px from the edge, and centred in the top height − 28
  // pixels.
  p.drawText(QRect(row.width / 2, 0, row.width / 2 - 20, row.height - 28), Qt::AlignVCenter | Qt::AlignRight,
             row.caption);
  return image;
}

// A round mark with a tick, drawn beside a question.
QImage Mark(const SkinRow& row) {
  QImage image = Blank(row.width, row.height);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  // A circle centred like Box's square, with a tick whose stroke grows with the size (side / 9).
  const qreal side = std::min(row.width, row.height) - 1;
  const QRectF box((row.width - side) / 2, (row.height - side) / 2, side, side);
  p.setPen(Qt::NoPen);
  p.setBrush(row.colour);
  p.drawEllipse(box);
  QPainterPath tick;
  tick.moveTo(box.x() + side * 0.26, box.y() + side * 0.52);
  tick.lineTo(box.x() + side * 0.44, box.y() + side * 0.70);
  tick.lineTo(box.x() + side * 0.75, box.y() + side * 0.33);
  p.setPen(QPen(kWhite, side / 9, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawPath(tick);
  return image;
}

}  // namespace

QImage DrawSkin(const SkinRow& row) {
  // Built once, on the first call. Kinds match only as exact, case-sensitive strings.
  static const std::map<QString, std::function<QImage(const SkinRow&)>> kinds = {
      {QStringLiteral("back"), [](const SkinRow& r) { return Back(r, true); }},
      {QStringLiteral("help-back"), HelpBack},
      {QStringLiteral("loading-back"), LoadingBack},
      {QStringLiteral("upgrade-back"), UpgradeBack},
      {QStringLiteral("field"), Field},
      {QStringLiteral("button"), Button},
      {QStringLiteral("check"), [](const SkinRow& r) { return Box(r, false); }},
      {QStringLiteral("option"), [](const SkinRow& r) { return Box(r, true); }},
      {QStringLiteral("link"), Link},
      {QStringLiteral("tab"), Tab},
      {QStringLiteral("close"), Close},
      {QStringLiteral("arrow-prev"), [](const SkinRow& r) { return Arrow(r, false); }},
      {QStringLiteral("arrow-next"), [](const SkinRow& r) { return Arrow(r, true); }},
      {QStringLiteral("track-left"), [](const SkinRow& r) { return Piece(r, 0, true); }},
      {QStringLiteral("track-mid"), [](const SkinRow& r) { return Piece(r, 1, true); }},
      {QStringLiteral("track-right"), [](const SkinRow& r) { return Piece(r, 2, true); }},
      {QStringLiteral("bar-left"), [](const SkinRow& r) { return Piece(r, 0, false); }},
      {QStringLiteral("bar-mid"), [](const SkinRow& r) { return Piece(r, 1, false); }},
      {QStringLiteral("bar-right"), [](const SkinRow& r) { return Piece(r, 2, false); }},
      {QStringLiteral("guide"), Guide},
      {QStringLiteral("page-back"), WizardPageBack},
      {QStringLiteral("panel"), Panel},
      {QStringLiteral("outline"), Outline},
      {QStringLiteral("spinner"), Spinner},
      {QStringLiteral("icon"), Icon},
      {QStringLiteral("logo"), Logo},
      {QStringLiteral("vehicle"), Vehicle},
      {QStringLiteral("page"), PageBack},
      {QStringLiteral("header"), Header},
      {QStringLiteral("mark"), Mark},
  };
  const auto it = kinds.find(row.kind);
  // An unknown kind gives a null QImage, which a caller can test with isNull().
  return it == kinds.end() ? QImage() : it->second(row);
}
