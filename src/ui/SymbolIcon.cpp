/*
 * Draws a named SVG from the resources in one colour and shows it as an image node. A changed
 * name, colour or size only schedules an update; the image is drawn later, in updatePaintNode, at
 * the window's pixel ratio. The parsed SVGs are shared by all icons, and exists asks the same
 * store.
 */
#include "SymbolIcon.h"

#include "ImageNode.h"
#include "TypeScale.h"

#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QQuickWindow>
#include <QSvgRenderer>

#include <memory>

namespace {

QString resourcePath(const QString &name)
{
    return QStringLiteral(":/qt/qml/Tarn/Ui/icons/%1.svg").arg(name);
}

// One parsed renderer per symbol for the life of the process: the set is small.
QSvgRenderer *rendererFor(const QString &name)
{
    // A symbol that parses badly is stored as null, so it is not parsed again. A file that cannot
    // be opened is not stored, and the next call tries it again.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto found = renderers.find(name);
    if (found == renderers.end()) {
        QFile file(resourcePath(name));
        if (!file.open(QIODevice::ReadOnly))
            return nullptr;
        // Painted black here; the colour goes on afterwards, alpha included.
        QByteArray svg = file.readAll();
        svg.replace("currentColor", "#000000");
        auto renderer = std::make_shared<QSvgRenderer>(svg);
        found = renderers.insert(name, renderer->isValid() ? renderer : nullptr);
    }
    return found->get();
}

} // namespace

SymbolIcon::SymbolIcon(QQuickItem *parent)
    : QQuickItem(parent)
{
    setFlag(ItemHasContents);
    setAntialiasing(true);
    updateImplicitSize();
}

bool SymbolIcon::exists(const QString &name)
{
    return rendererFor(name) != nullptr;
}

void SymbolIcon::setName(const QString &name)
{
    if (m_name == name)
        return;
    m_name = name;
    // The implicit size stays as it is, since it depends on the font size and not on the symbol.
    update();
    Q_EMIT nameChanged();
}

void SymbolIcon::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
    Q_EMIT colorChanged();
}

void SymbolIcon::setSize(qreal size)
{
    if (qFuzzyCompare(m_size, size))
        return;
    m_size = size;
    updateImplicitSize();
    update();
    Q_EMIT sizeChanged();
}

void SymbolIcon::updateImplicitSize()
{
    // Points to pixels: 9 points at 96 dpi give 12 pixels. The box is square for every symbol.
    const qreal pixels = m_size * TypeScale::fontDpi() / 72.0;
    setImplicitSize(pixels, pixels);
}

QImage SymbolIcon::drawn(qreal devicePixelRatio) const
{
    QSvgRenderer *renderer = rendererFor(m_name);
    const QRectF box(0, 0, width(), height());
    // An unknown name and an item without area both give a null image, which updatePaintNode takes
    // as nothing to show.
    if (!renderer || box.isEmpty())
        return {};
    QImage layer = clearCanvas(box.size(), devicePixelRatio);
    QPainter shape(&layer);
    shape.setRenderHint(QPainter::Antialiasing);
    renderer->render(&shape, box);
    // SourceIn keeps the colour only where the symbol was drawn and multiplies the two alphas: an
    // edge pixel at 0.5 under a colour at 0.5 ends at 0.25.
    shape.setCompositionMode(QPainter::CompositionMode_SourceIn);
    shape.fillRect(box, m_color);
    // The painter must be finished with the image before it is returned.
    shape.end();
    return layer;
}

void SymbolIcon::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    // A move alone needs no new image; only a new size changes the pixels.
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

QSGNode *SymbolIcon::updatePaintNode(QSGNode *oldNode, UpdatePaintNodeData *)
{
    const QImage layer = drawn(window()->effectiveDevicePixelRatio());
    if (layer.isNull()) {
        // The old node belongs to this function once it is passed in, so returning null without
        // deleting it would leak it.
        delete oldNode;
        return nullptr;
    }
    return showImage(window(), oldNode, layer, QRectF(0, 0, width(), height()));
}
