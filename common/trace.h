#ifndef TRACE_H
#define TRACE_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>

class QObject;

// One diagnostic line: "[ tag ] \t src\file func ( line )\t context -\t items... ".
// Every item is followed by one blank; 8-bit texts (windows-1251) are written
// as they are, strings between double quotes, numbers in decimal; control
// characters but the tab are written as "\xNN". The line is handed to the
// installed message handler when the statement ends.
class TraceStream
{
public:
    TraceStream(QtMsgType type, int tag, const char *file, const char *func, int line);
    ~TraceStream();
    TraceStream(const TraceStream &) = delete;
    TraceStream &operator=(const TraceStream &) = delete;

    TraceStream &operator<<(const char *text);
    TraceStream &operator<<(const QByteArray &text);
    TraceStream &operator<<(const QString &value);
    TraceStream &operator<<(QChar c);
    TraceStream &operator<<(char c);
    TraceStream &operator<<(bool b);
    TraceStream &operator<<(int n);
    TraceStream &operator<<(unsigned n);
    TraceStream &operator<<(long n);
    TraceStream &operator<<(unsigned long n);
    TraceStream &operator<<(long long n);
    TraceStream &operator<<(unsigned long long n);
    TraceStream &operator<<(double d);
    TraceStream &operator<<(const void *p);
    // As the debug stream writes an object: class name and address.
    TraceStream &operator<<(const QObject *object);

    // A program whose message handler discards lines of some levels and tags
    // names them here, so that such lines are not even built: their items are
    // not evaluated and nothing reaches the handler. Without a filter every
    // line is built and handed on.
    using Filter = bool (*)(QtMsgType type, int tag);
    static void setFilter(Filter filter) { s_filter.store(filter, std::memory_order_release); }
    static bool enabled(QtMsgType type, int tag)
    {
        const Filter f = s_filter.load(std::memory_order_acquire);
        return !f || f(type, tag);
    }

private:
    void item(const QString &text);
    void latin1Item(const char *text, int size);
    enum Encoding { Utf8, EightBit };
    void textItem(const char *text, int size, Encoding encoding);
    template <typename N>
    void numberItem(N n, int base = 10);
    void quoted(const QString &value);

    static std::atomic<Filter> s_filter;
    QtMsgType m_type;
    bool m_on;
    QString m_text;
};

#define TRACE(tag, context)                                                                                           \
    if (!TraceStream::enabled(QtDebugMsg, (tag))) {                                                                   \
    } else                                                                                                            \
        TraceStream(QtDebugMsg, (tag), __FILE__, __func__, __LINE__) << (context) << "-\t"
// The trace of a helper that works for the function it names.
#define TRACE_IN(func, tag, context)                                                                                  \
    if (!TraceStream::enabled(QtDebugMsg, (tag))) {                                                                   \
    } else                                                                                                            \
        TraceStream(QtDebugMsg, (tag), __FILE__, (func), __LINE__) << (context) << "-\t"
#define TRACE_W(tag, context)                                                                                         \
    if (!TraceStream::enabled(QtWarningMsg, (tag))) {                                                                 \
    } else                                                                                                            \
        TraceStream(QtWarningMsg, (tag), __FILE__, __func__, __LINE__) << (context) << "-\t"

#endif
