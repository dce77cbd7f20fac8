// Counts the memory libxml2 and libxslt take on one thread while a piece of work runs, so that a
// page is priced by what its build really takes.
#pragma once

#include <QtGlobal>
#include <functional>

// The libxml2 memory taken on this thread since the meter began (blocks freed meanwhile, wherever
// they came from, count back). While a meter is active, every time the count passes `limit`, `more`
// is asked with the count: it answers the new limit, or 0 to end the work (the meter reports it
// ended; a transform then stops at its next instruction). A meter begun while another is active
// counts alone until it ends.
class TQXmlMeter {
public:
    TQXmlMeter(qint64 limit, std::function<qint64(qint64 taken)> more);
    ~TQXmlMeter();
    TQXmlMeter(const TQXmlMeter &) = delete;
    TQXmlMeter &operator=(const TQXmlMeter &) = delete;

    qint64 Taken() const { return m_taken; }
    // Most bytes taken at once so far.
    qint64 Peak() const { return m_peak; }
    // `more` answered 0.
    bool Ended() const { return m_ended; }
    // The meter of this thread, if any.
    static TQXmlMeter *Current();
    // Called when the meter ends the work (the transform being run, which it stops).
    void SetOnEnd(std::function<void()> onEnd) { m_onEnd = std::move(onEnd); }

    // For the allocation functions installed at start-up.
    void Add(qint64 bytes);
    void Remove(qint64 bytes) { m_taken -= bytes; }

private:
    qint64 m_limit;
    std::function<qint64(qint64)> m_more;
    std::function<void()> m_onEnd;
    qint64 m_taken = 0;
    qint64 m_peak = 0;
    bool m_ended = false;
    bool m_asking = false;
    TQXmlMeter *m_outer;
};

// Installs libxml2's allocation functions that feed the meters (once, before any parse).
void XmlMeterInstall();
