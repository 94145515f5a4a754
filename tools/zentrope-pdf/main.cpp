// zentrope-pdf: opens a PDF document with Qt PDF and reports its pages, or renders some of them, for the
// window, which runs it as a child process with a deadline and a memory limit: a hostile document can
// hang, crash or exhaust this process, never the window.
//
// Usage:
//   zentrope-pdf --info FILE
//   zentrope-pdf --render WIDTH PAGE[,PAGE…] FILE
//
// FILE is normally "/dev/fd/3", a descriptor the window opened and handed down; it is read with pread()
// at offsets of this process's own, so runs sharing one descriptor never disturb each other.
//
// Everything written to standard output is binary, in the machine's own byte order (the window and this
// tool are one build), as 32-bit unsigned integers (u32) and 64-bit floats (f64):
//
//   --info:   "ZPDI"  u32 pageCount  then per page: f64 width  f64 height   (in points, 1/72 inch)
//   --render: per page asked for, in the order asked: "ZPDP"  u32 page  u32 width  u32 height  u32 stride
//             followed by height × stride bytes of pixels (stride = 4 × width), QImage::Format_RGB32
//             (0xffRRGGBB words): the page composited on white, every pixel opaque. A page that cannot be
//             rendered is a frame of width and height 0 with no pixels.
//
// A rendered page is at most maxWidth pixels wide and at most maxPixelBytes large: a page that would be
// larger is rendered narrower. At most maxPages pages are reported.
//
// Rendering needs no display: a QCoreApplication is enough for Qt PDF, which draws into a QImage itself.
//
// Exit status: 0 done; 1 usage error; 2 the file is not a PDF or cannot be opened (damaged, encrypted);
// 3 out of memory (an allocation failed, under the limit the window sets). Any other way of ending
// (a signal) is a failure of the renderer.

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QIODevice>
#include <QImage>
#include <QPdfDocument>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int exitUsage = 1;
constexpr int exitNotPdf = 2;
constexpr int exitOutOfMemory = 3;

constexpr int maxWidth = 4096;
constexpr qint64 maxPixelBytes = qint64(64) << 20;
constexpr int maxPages = 100000;

const char usage[] = "Usage: zentrope-pdf --info FILE\n"
                     "       zentrope-pdf --render WIDTH PAGE[,PAGE...] FILE\n"
                     "Binary output for the window; the format is described in the tool's source.\n";

// ---- Running out of memory ----------------------------------------------------------------------------
//
// The window limits this process's address space. An allocation that fails there either throws
// std::bad_alloc (C++ new), or returns null to a library that then aborts or dereferences it; both are
// turned into the exit status exitOutOfMemory. A fatal signal right after a failed allocation still has
// ENOMEM in errno (nothing in between succeeds in setting it to anything else), which tells it apart
// from other crashes.

void writeError(const char *text)
{
    const ssize_t written = ::write(STDERR_FILENO, text, std::strlen(text));
    (void)written;
}

[[noreturn]] void outOfMemory()
{
    writeError("zentrope-pdf: out of memory\n");
    ::_exit(exitOutOfMemory);
}

void onFatalSignal(int signal)
{
    if (errno == ENOMEM)
        outOfMemory();
    // Any other crash ends the process by the same signal, as if nothing had caught it.
    ::signal(signal, SIG_DFL);
    ::raise(signal);
}

void catchOutOfMemory()
{
    std::set_new_handler(outOfMemory);
    // A stack of its own for the handler: a crash may be a stack overflow.
    static char alternateStack[64 * 1024];
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);
    struct sigaction action {};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK | SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGABRT, SIGFPE})
        ::sigaction(signal, &action, nullptr);
}

// ---- Reading the document -----------------------------------------------------------------------------

// A read-only random-access device over a descriptor, read with pread(): the descriptor's own offset,
// which other processes holding the same descriptor share, is never used.
class DescriptorDevice : public QIODevice {
public:
    DescriptorDevice(int fd, qint64 size) : m_fd(fd), m_size(size) {}
    ~DescriptorDevice() override
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 at = pos();
        if (at >= m_size)
            return 0;
        qint64 done = 0;
        while (done < maxSize) {
            const ssize_t n = ::pread(m_fd, data + done, size_t(maxSize - done), off_t(at + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return done > 0 ? done : -1;
            if (n == 0)
                break;
            done += n;
        }
        return done;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    int m_fd;
    qint64 m_size;
};

// "/dev/fd/N" names a descriptor handed down: it is used as it is, never opened again through its link.
// Any other name is opened without following a link in its last component. Only a regular file is read.
int openDocument(const QString &path)
{
    static const QRegularExpression handed(QStringLiteral("^/dev/fd/(\\d{1,6})$"));
    const QRegularExpressionMatch match = handed.match(path);
    const int fd = match.hasMatch()
                       ? ::fcntl(match.captured(1).toInt(), F_DUPFD_CLOEXEC, 0)
                       : ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Loads the document; false when it is not a PDF or cannot be opened.
bool load(QPdfDocument &document, DescriptorDevice &device)
{
    if (!device.open(QIODevice::ReadOnly) || device.size() <= 0)
        return false;
    QEventLoop loop;
    QObject::connect(&document, &QPdfDocument::statusChanged, &loop, [&loop](QPdfDocument::Status status) {
        if (status == QPdfDocument::Status::Ready || status == QPdfDocument::Status::Error)
            loop.quit();
    });
    document.load(&device);
    if (document.status() == QPdfDocument::Status::Loading)
        loop.exec();
    return document.status() == QPdfDocument::Status::Ready && document.pageCount() > 0;
}

// ---- Writing the answer -------------------------------------------------------------------------------

bool writeOut(const void *data, size_t size)
{
    const char *bytes = static_cast<const char *>(data);
    while (size > 0) {
        const ssize_t n = ::write(STDOUT_FILENO, bytes, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes += n;
        size -= size_t(n);
    }
    return true;
}

template <typename... Values> bool writeValues(const char (&magic)[5], Values... values)
{
    if (!writeOut(magic, 4))
        return false;
    return (writeOut(&values, sizeof values) && ...);
}

int pagesOf(const QPdfDocument &document)
{
    return std::min(document.pageCount(), maxPages);
}

int info(const QPdfDocument &document)
{
    const int pages = pagesOf(document);
    if (!writeValues("ZPDI", std::uint32_t(pages)))
        return exitUsage;
    for (int page = 0; page < pages; ++page) {
        const QSizeF size = document.pagePointSize(page);
        const double points[2] = {size.width(), size.height()};
        if (!writeOut(points, sizeof points))
            return exitUsage;
    }
    return 0;
}

// The pixel size a page is rendered at for `width`: its aspect kept, within the caps.
QSize renderSize(QSizeF points, int width)
{
    if (!(points.width() > 0) || !(points.height() > 0))
        return {};
    double w = std::clamp(width, 1, maxWidth);
    const double aspect = points.height() / points.width();
    if (w * std::max(1.0, w * aspect) * 4 > double(maxPixelBytes))
        w = std::sqrt(double(maxPixelBytes) / 4 / aspect);
    const int pixelsWide = std::max(1, int(w));
    const int pixelsHigh = std::max(1, int(std::llround(pixelsWide * aspect)));
    if (qint64(pixelsWide) * pixelsHigh * 4 > maxPixelBytes)
        return {}; // a sliver so tall that even one pixel across is too much
    return {pixelsWide, pixelsHigh};
}

// The page over white: a PDF page has no background of its own.
QImage onWhite(QImage page)
{
    if (page.format() != QImage::Format_ARGB32)
        page = std::move(page).convertToFormat(QImage::Format_ARGB32);
    if (page.isNull())
        return {};
    for (int y = 0; y < page.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(page.scanLine(y));
        for (int x = 0; x < page.width(); ++x) {
            const QRgb pixel = line[x];
            const int alpha = qAlpha(pixel);
            if (alpha == 255)
                continue;
            const auto blend = [alpha](int channel) { return (channel * alpha + 255 * (255 - alpha)) / 255; };
            line[x] = qRgb(blend(qRed(pixel)), blend(qGreen(pixel)), blend(qBlue(pixel)));
        }
    }
    page.reinterpretAsFormat(QImage::Format_RGB32); // all opaque now: the same pixels
    return page;
}

int render(QPdfDocument &document, int width, const QList<int> &pages)
{
    for (const int page : pages) {
        QImage image;
        if (page >= 0 && page < pagesOf(document)) {
            const QSize size = renderSize(document.pagePointSize(page), width);
            if (!size.isEmpty())
                image = onWhite(document.render(page, size));
        }
        const std::uint32_t stride = image.isNull() ? 0 : std::uint32_t(image.bytesPerLine());
        if (!writeValues("ZPDP", std::uint32_t(page), std::uint32_t(image.width()),
                         std::uint32_t(image.height()), stride))
            return exitUsage;
        for (int y = 0; y < image.height(); ++y) {
            if (!writeOut(image.constScanLine(y), stride))
                return exitUsage;
        }
    }
    return 0;
}

} // namespace

// In a build with LeakSanitizer: Qt PDF keeps the loading state of a document read from a device to the
// end, which is none of this program's doing.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libQt6Pdf.so\n";
}

int main(int argc, char *argv[])
{
    catchOutOfMemory();
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);

    int width = 0;
    QList<int> pages;
    bool valid = false;
    if (arguments.size() == 2 && arguments.at(0) == QLatin1String("--info")) {
        valid = true;
    } else if (arguments.size() == 4 && arguments.at(0) == QLatin1String("--render")) {
        width = arguments.at(1).toInt(&valid);
        valid = valid && width > 0;
        for (const QString &item : arguments.at(2).split(QLatin1Char(','))) {
            bool number = false;
            pages.append(item.toInt(&number));
            valid = valid && number;
        }
    }
    if (!valid) {
        writeError(usage);
        return exitUsage;
    }

    const int fd = openDocument(arguments.last());
    if (fd < 0)
        return exitNotPdf;
    struct stat st {};
    ::fstat(fd, &st);
    DescriptorDevice device(fd, qint64(st.st_size));
    QPdfDocument document;
    if (!load(document, device))
        return exitNotPdf;
    return pages.isEmpty() ? info(document) : render(document, width, pages);
}
