// Counts the memory libxml2 and libxslt take on one thread: libxml2's allocation functions are
// the C library's, with the size of each block added to or taken from the thread's meter.
#include "uTQXmlMeter.h"

#include <libxml/xmlmemory.h>

#include <cstdlib>
#include <cstring>
#include <malloc.h>

namespace {

thread_local TQXmlMeter *t_meter = nullptr;

void *meteredMalloc(size_t size)
{
    void *p = std::malloc(size);
    if (p && t_meter)
        t_meter->Add(static_cast<qint64>(malloc_usable_size(p)));
    return p;
}

void *meteredRealloc(void *old, size_t size)
{
    TQXmlMeter *meter = t_meter;
    const qint64 before = meter && old ? static_cast<qint64>(malloc_usable_size(old)) : 0;
    void *p = std::realloc(old, size);
    if (p && meter) {
        meter->Remove(before);
        meter->Add(static_cast<qint64>(malloc_usable_size(p)));
    }
    return p;
}

void meteredFree(void *p)
{
    if (p && t_meter)
        t_meter->Remove(static_cast<qint64>(malloc_usable_size(p)));
    std::free(p);
}

char *meteredStrdup(const char *s)
{
    const size_t n = std::strlen(s) + 1;
    char *p = static_cast<char *>(meteredMalloc(n));
    if (p)
        std::memcpy(p, s, n);
    return p;
}

} // namespace

TQXmlMeter::TQXmlMeter(qint64 limit, std::function<qint64(qint64)> more)
    : m_limit(limit), m_more(std::move(more)), m_outer(t_meter)
{
    t_meter = this;
}

TQXmlMeter::~TQXmlMeter() { t_meter = m_outer; }

TQXmlMeter *TQXmlMeter::Current() { return t_meter; }

void TQXmlMeter::Add(qint64 bytes)
{
    m_taken += bytes;
    if (m_taken > m_peak)
        m_peak = m_taken;
    if (m_taken <= m_limit || m_ended || m_asking || !m_more)
        return;
    // (What `more` allocates through libxml2 is not asked about again.)
    m_asking = true;
    const qint64 next = m_more(m_taken);
    m_asking = false;
    if (next > 0) {
        m_limit = next;
        return;
    }
    m_ended = true;
    if (m_onEnd)
        m_onEnd();
}

void XmlMeterInstall() { xmlMemSetup(meteredFree, meteredMalloc, meteredRealloc, meteredStrdup); }
