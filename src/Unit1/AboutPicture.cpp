/*
 * Paints the picture in layers from back to front: the sheet, its fold, the magic number and the
 * patch mark, each over what came before.
 */
#include "Unit1/AboutPicture.h"

#include <QFont>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace telmora {

QPixmap AboutPicture() {
    constexpr int kSize = 129;
    QPixmap pixmap(kSize, kSize);
    // A new pixmap holds undefined pixels, so it is cleared first; what the sheet leaves free
    // stays see-through.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);

    // A sheet with a folded corner: a class file.
    QPainterPath sheet;
    sheet.moveTo(14, 6);
    sheet.lineTo(90, 6);
    sheet.lineTo(115, 31);
    sheet.lineTo(115, 122);
    sheet.lineTo(14, 122);
    sheet.closeSubpath();
    QLinearGradient ground(0, 0, 0, kSize);
    ground.setColorAt(0, QColor(0x2B, 0x4C, 0x8C));
    ground.setColorAt(1, QColor(0x14, 0x26, 0x4A));
    p.setPen(QPen(QColor(0x0C, 0x18, 0x30), 2));
    p.setBrush(ground);
    p.drawPath(sheet);

    QPainterPath fold;
    fold.moveTo(90, 6);
    fold.lineTo(90, 31);
    fold.lineTo(115, 31);
    fold.closeSubpath();
    // Just the brush changes here: the outline pen set for the sheet draws the fold too.
    p.setBrush(QColor(0x8F, 0xA8, 0xD8));
    p.drawPath(fold);

    // The magic number every class file starts with.
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    // Set in pixels, not points, so the text keeps its size against the 24-pixel rows whatever the
    // screen's resolution.
    mono.setPixelSize(19);
    mono.setBold(true);
    p.setFont(mono);
    p.setPen(QColor(0xF2, 0xF5, 0xFA));
    // The box spans the sheet, 14 + 101 = 115, so the text is centred on the paper and not on the
    // pixmap.
    p.drawText(QRect(14, 36, 101, 24), Qt::AlignCenter, QStringLiteral("CA FE"));
    p.drawText(QRect(14, 60, 101, 24), Qt::AlignCenter, QStringLiteral("BA BE"));

    // A patch mark across the bytes: the tool changes them.
    p.setPen(QPen(QColor(0xF5, 0x9E, 0x1B), 5, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(28, 104, 101, 92);
    p.setPen(QPen(QColor(0xF5, 0x9E, 0x1B), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(28, 112, 70, 105);
    return pixmap;
}

}  // namespace telmora
