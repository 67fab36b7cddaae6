// Draws the program's icon MAINICON: writes MAINICON.ico (16, 32, 48, 64, 128 and 256 pixels,
// 32 bits per pixel) and one PNG per size into the folder given as the only argument.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>
#include <cstdio>

namespace {

constexpr int kSizes[] = {16, 32, 48, 64, 128, 256};

// A blue tile with a white USB stick that carries a four-pane window.
QImage Draw(int size) {
  QImage image(size, size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.scale(size / 256.0, size / 256.0);

  QLinearGradient tile(0, 0, 0, 256);
  tile.setColorAt(0, QColor(0x2b, 0x86, 0xe8));
  tile.setColorAt(1, QColor(0x0b, 0x4a, 0xa2));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(8, 8, 240, 240), 44, 44);

  // The connector, with its two contacts.
  p.setBrush(QColor(0xe8, 0xee, 0xf6));
  p.drawRect(QRectF(98, 30, 60, 52));
  p.setBrush(QColor(0x0b, 0x4a, 0xa2));
  p.drawRect(QRectF(110, 44, 12, 12));
  p.drawRect(QRectF(134, 44, 12, 12));

  // The body.
  p.setBrush(Qt::white);
  p.drawRoundedRect(QRectF(74, 80, 108, 150), 18, 18);

  // The window on the body.
  const QColor pane(0x1f, 0x6f, 0xd6);
  p.setBrush(pane);
  p.drawRect(QRectF(98, 118, 28, 28));
  p.drawRect(QRectF(130, 118, 28, 28));
  p.drawRect(QRectF(98, 150, 28, 28));
  p.drawRect(QRectF(130, 150, 28, 28));
  return image;
}

void Put16(QByteArray& out, quint16 v) {
  v = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&v), 2);
}

void Put32(QByteArray& out, quint32 v) {
  v = qToLittleEndian(v);
  out.append(reinterpret_cast<const char*>(&v), 4);
}

// One icon image as a device-independent bitmap: header, BGRA rows bottom-up, AND mask.
QByteArray Dib(const QImage& image) {
  const int size = image.width();
  const int maskStride = ((size + 31) / 32) * 4;
  QByteArray out;
  Put32(out, 40);
  Put32(out, static_cast<quint32>(size));
  Put32(out, static_cast<quint32>(size * 2));  // colour rows and mask rows
  Put16(out, 1);
  Put16(out, 32);
  Put32(out, 0);  // BI_RGB
  Put32(out, static_cast<quint32>(size * size * 4 + maskStride * size));
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  Put32(out, 0);
  for (int y = size - 1; y >= 0; --y) {
    for (int x = 0; x < size; ++x) {
      const QRgb c = image.pixel(x, y);
      out.append(static_cast<char>(qBlue(c)));
      out.append(static_cast<char>(qGreen(c)));
      out.append(static_cast<char>(qRed(c)));
      out.append(static_cast<char>(qAlpha(c)));
    }
  }
  for (int y = size - 1; y >= 0; --y) {
    QByteArray row(maskStride, '\0');
    for (int x = 0; x < size; ++x)
      if (qAlpha(image.pixel(x, y)) == 0) row[x / 8] = static_cast<char>(row[x / 8] | (0x80 >> (x % 8)));
    out.append(row);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
    return 2;
  }
  const QDir folder(QString::fromLocal8Bit(argv[1]));
  QByteArray header, images;
  Put16(header, 0);
  Put16(header, 1);  // an icon
  Put16(header, static_cast<quint16>(std::size(kSizes)));
  quint32 offset = 6 + 16 * static_cast<quint32>(std::size(kSizes));
  for (int size : kSizes) {
    const QImage image = Draw(size);
    if (!image.save(folder.filePath(QStringLiteral("MAINICON-%1.png").arg(size)))) {
      std::fprintf(stderr, "cannot write the %d pixel PNG\n", size);
      return 1;
    }
    const QByteArray dib = Dib(image);
    header.append(static_cast<char>(size == 256 ? 0 : size));  // 0 stands for 256
    header.append(static_cast<char>(size == 256 ? 0 : size));
    header.append('\0');  // no palette
    header.append('\0');
    Put16(header, 1);   // planes
    Put16(header, 32);  // bits per pixel
    Put32(header, static_cast<quint32>(dib.size()));
    Put32(header, offset);
    offset += static_cast<quint32>(dib.size());
    images.append(dib);
  }
  QFile ico(folder.filePath(QStringLiteral("MAINICON.ico")));
  if (!ico.open(QIODevice::WriteOnly) || ico.write(header + images) != header.size() + images.size()) {
    std::fprintf(stderr, "cannot write MAINICON.ico\n");
    return 1;
  }
  return 0;
}
