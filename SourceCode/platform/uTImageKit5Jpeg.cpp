#include "uTImageKit5Jpeg.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace ik5 {

namespace {

constexpr int kMaxScans = 1000;  // progressive files with more scans than this are refused
constexpr std::size_t kInputBuffer = 1 << 16;

// libjpeg's error manager: errors jump back to the guarded call, messages are kept, nothing is printed.
struct ErrorMgr {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char text[JMSG_LENGTH_MAX];
    char warning[JMSG_LENGTH_MAX];
    bool skipping;  // the data of the current scan is passed over on purpose: its complaints mean nothing
};

void onErrorExit(j_common_ptr cinfo)
{
    auto *err = reinterpret_cast<ErrorMgr *>(cinfo->err);
    if (!err->text[0])
        (*cinfo->err->format_message)(cinfo, err->text);
    std::longjmp(err->jump, 1);
}

void onEmitMessage(j_common_ptr cinfo, int level)
{
    auto *err = reinterpret_cast<ErrorMgr *>(cinfo->err);
    if (level < 0) {
        if (err->skipping)
            return;
        // Data that ends early is an error even when an end marker closes it: libjpeg itself
        // would only warn and pad the picture with grey. Damage inside the data (a run of bad
        // bytes, lost restart markers) is a warning: the decoder finds its way again at the next
        // marker and the picture shows a damaged band, as every viewer shows it. Rows lost to
        // such damage make the end come early too; that is no truncation.
        const int code = cinfo->err->msg_code;
        const bool atEnd = cinfo->is_decompressor
                           && reinterpret_cast<j_decompress_ptr>(cinfo)->unread_marker == JPEG_EOI;
        const bool damagedBefore = cinfo->err->num_warnings > 0;
        if (code == JWRN_JPEG_EOF
            || ((code == JWRN_HIT_MARKER || code == JWRN_MUST_RESYNC) && atEnd && !damagedBefore)) {
            if (!err->text[0])
                (*cinfo->err->format_message)(cinfo, err->text);
            std::longjmp(err->jump, 1);
        }
        if (!err->warning[0])
            (*cinfo->err->format_message)(cinfo, err->warning);
        cinfo->err->num_warnings++;
    }
}

void onOutputMessage(j_common_ptr) {}

void initErrors(ErrorMgr &err)
{
    std::memset(&err, 0, sizeof err);
    jpeg_std_error(&err.pub);
    err.pub.error_exit = onErrorExit;
    err.pub.emit_message = onEmitMessage;
    err.pub.output_message = onOutputMessage;
}

// Runs one libjpeg call; false when libjpeg raised an error. The calls inside must not own
// objects with destructors (the error jumps over them).
template <typename F>
bool guarded(ErrorMgr &err, F &&call)
{
    if (setjmp(err.jump))
        return false;
    call();
    return true;
}

QString errorText(const ErrorMgr &err, const char *what)
{
    QString text = QString::fromLatin1(what);
    if (err.text[0])
        text += QStringLiteral(": ") + QString::fromLocal8Bit(err.text);
    return text;
}

// Reads the file through a buffer. Running out of data before the last row is an error (libjpeg's
// own manager would pad the picture with grey and only warn).
struct FileSource {
    jpeg_source_mgr pub;
    std::FILE *file;
    const bool *rowsDone;
    JOCTET buffer[kInputBuffer];
};

const JOCTET kFakeEoi[2] = {0xFF, JPEG_EOI};

void srcInit(j_decompress_ptr) {}

boolean srcFill(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<FileSource *>(cinfo->src);
    const std::size_t n = std::fread(src->buffer, 1, kInputBuffer, src->file);
    if (n == 0) {
        if (!*src->rowsDone)
            ERREXIT(cinfo, JERR_INPUT_EOF);
        src->pub.next_input_byte = kFakeEoi;
        src->pub.bytes_in_buffer = 2;
        return TRUE;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = n;
    return TRUE;
}

void srcSkip(j_decompress_ptr cinfo, long count)
{
    auto *src = reinterpret_cast<FileSource *>(cinfo->src);
    if (count <= 0)
        return;
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        srcFill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= std::size_t(count);
}

void srcTerm(j_decompress_ptr) {}

// Passes over the entropy-coded data of the current scan: the source is left at the next marker
// that is neither a restart marker nor a stuffed byte, so the decoder finds the scan empty.
void skipScanData(j_decompress_ptr cinfo)
{
    auto *src = reinterpret_cast<FileSource *>(cinfo->src);
    for (;;) {
        if (src->pub.bytes_in_buffer == 0)
            srcFill(cinfo);
        const JOCTET *p = src->pub.next_input_byte;
        const std::size_t n = src->pub.bytes_in_buffer;
        const auto *ff = static_cast<const JOCTET *>(std::memchr(p, 0xFF, n));
        if (!ff) {
            src->pub.next_input_byte = p + n;
            src->pub.bytes_in_buffer = 0;
            continue;
        }
        src->pub.bytes_in_buffer -= std::size_t(ff - p);
        src->pub.next_input_byte = ff;
        if (src->pub.bytes_in_buffer < 2) {
            // The byte after 0xFF is not read yet: keep the 0xFF at the front and read on.
            src->buffer[0] = 0xFF;
            const std::size_t more = std::fread(src->buffer + 1, 1, kInputBuffer - 1, src->file);
            if (more == 0)
                ERREXIT(cinfo, JERR_INPUT_EOF);
            src->pub.next_input_byte = src->buffer;
            src->pub.bytes_in_buffer = more + 1;
            continue;
        }
        const JOCTET next = ff[1];
        if (next == 0xFF) {  // fill byte
            src->pub.next_input_byte += 1;
            src->pub.bytes_in_buffer -= 1;
        } else if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {  // stuffed zero, restart marker
            src->pub.next_input_byte += 2;
            src->pub.bytes_in_buffer -= 2;
        } else {
            return;  // a marker: left for the decoder
        }
    }
}

// Coefficient storage for a progressive file decoded at 1/8 of its size: only each block's DC
// value is kept (the 1/8 picture is made of them alone), and the decoder works in a window of a
// few block rows. A picture of 8000 x 8000 then holds 3 MB of coefficients instead of 190 MB.
struct DcArray {
    JDIMENSION cols = 0, rows = 0, maxAccess = 0;
    JCOEF *dc = nullptr;               // rows * cols
    JBLOCK *window = nullptr;          // maxAccess * cols blocks
    JBLOCKROW *rowPointers = nullptr;  // maxAccess
    JDIMENSION first = 0, count = 0;   // block rows in the window
    bool dirty = false;
};

struct DcStore {
    DcArray arrays[MAX_COMPONENTS];
    int used = 0;
    void (*realize)(j_common_ptr) = nullptr;  // the memory manager's own (for sample arrays)
    ~DcStore()
    {
        for (DcArray &a : arrays) {
            std::free(a.dc);
            std::free(a.window);
            std::free(a.rowPointers);
        }
    }
};

// Bytes a DC store takes for `rows` x `cols` blocks seen through `maxAccess` rows.
std::uint64_t dcStoreBytes(std::uint64_t cols, std::uint64_t rows, std::uint64_t maxAccess)
{
    return cols * rows * sizeof(JCOEF) + maxAccess * cols * (sizeof(JBLOCK) + sizeof(JBLOCKROW));
}

jvirt_barray_ptr dcRequest(j_common_ptr cinfo, int, boolean, JDIMENSION cols, JDIMENSION rows, JDIMENSION maxAccess)
{
    auto *store = static_cast<DcStore *>(cinfo->client_data);
    if (store->used == MAX_COMPONENTS || cols == 0 || rows == 0 || maxAccess == 0)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    DcArray &a = store->arrays[store->used++];
    a.cols = cols;
    a.rows = rows;
    a.maxAccess = maxAccess;
    a.dc = static_cast<JCOEF *>(std::calloc(std::size_t(rows) * cols, sizeof(JCOEF)));
    a.window = static_cast<JBLOCK *>(std::calloc(std::size_t(maxAccess) * cols, sizeof(JBLOCK)));
    a.rowPointers = static_cast<JBLOCKROW *>(std::calloc(maxAccess, sizeof(JBLOCKROW)));
    if (!a.dc || !a.window || !a.rowPointers)
        ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 10);
    for (JDIMENSION r = 0; r < maxAccess; ++r)
        a.rowPointers[r] = a.window + std::size_t(r) * cols;
    return reinterpret_cast<jvirt_barray_ptr>(&a);
}

void dcRealize(j_common_ptr cinfo)
{
    auto *store = static_cast<DcStore *>(cinfo->client_data);
    if (store->realize)
        store->realize(cinfo);
}

JBLOCKARRAY dcAccess(j_common_ptr cinfo, jvirt_barray_ptr ptr, JDIMENSION start, JDIMENSION count, boolean writable)
{
    DcArray &a = *reinterpret_cast<DcArray *>(ptr);
    if (count == 0 || count > a.maxAccess || start > a.rows || count > a.rows - start)
        ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    if (start != a.first || count != a.count) {
        if (a.dirty)
            for (JDIMENSION r = 0; r < a.count; ++r)
                for (JDIMENSION c = 0; c < a.cols; ++c)
                    a.dc[std::size_t(a.first + r) * a.cols + c] = a.rowPointers[r][c][0];
        for (JDIMENSION r = 0; r < count; ++r) {
            std::memset(a.rowPointers[r], 0, sizeof(JBLOCK) * a.cols);
            for (JDIMENSION c = 0; c < a.cols; ++c)
                a.rowPointers[r][c][0] = a.dc[std::size_t(start + r) * a.cols + c];
        }
        a.first = start;
        a.count = count;
        a.dirty = false;
    }
    if (writable)
        a.dirty = true;
    return a.rowPointers;
}

void onProgress(j_common_ptr cinfo)
{
    auto *d = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (d->input_scan_number > kMaxScans) {
        auto *err = reinterpret_cast<ErrorMgr *>(cinfo->err);
        std::snprintf(err->text, sizeof err->text, "more than %d scans", kMaxScans);
        std::longjmp(err->jump, 1);
    }
}

class JpegSource : public RowSource {
public:
    JpegSource() { initErrors(m_err); }
    ~JpegSource() override
    {
        if (m_created)
            jpeg_destroy_decompress(&m_cinfo);
        if (m_src.file)
            std::fclose(m_src.file);
    }

    // workLimit (0: none) refuses pictures whose decoding would hold more bytes; dcAllowed lets a
    // progressive file decoded at 1/8 keep only its DC values.
    bool open(const char *path, int scaleDenom, bool keepYcc, bool headerOnly, std::uint64_t workLimit = 0,
              bool dcAllowed = false);
    bool readRow(std::uint8_t *row) override;
    bool ycc() const { return m_cinfo.out_color_space == JCS_YCbCr; }
    const jpeg_decompress_struct &info() const { return m_cinfo; }

private:
    // Bytes the decoder holds for the picture: the whole coefficient buffer of a file of several
    // scans (its DC values alone in DC mode), otherwise a row of blocks and a few output rows.
    std::uint64_t workBytes(bool dcOnly) const;
    // DC mode: reads every scan up to the end marker, passing over the data of the AC scans.
    bool readDcScans();

    // A progressive file whose scans (all read by now) refined every coefficient to the last bit;
    // a file cut between two scans and closed with an end marker has not.
    bool progressionComplete() const
    {
        if (!m_cinfo.coef_bits)
            return false;
        for (int c = 0; c < m_cinfo.num_components; ++c)
            for (int k = 0; k < DCTSIZE2; ++k)
                if (m_cinfo.coef_bits[c][k] != 0)
                    return false;
        return true;
    }

    bool fail(int code, const char *what)
    {
        setError(code, errorText(m_err, what));
        m_dead = true;
        return false;
    }

    jpeg_decompress_struct m_cinfo{};
    ErrorMgr m_err;
    FileSource m_src{};
    jpeg_progress_mgr m_progress{};
    bool m_created = false;
    bool m_dead = false;
    bool m_rowsDone = false;
    bool m_cmyk = false;
    std::vector<std::uint8_t> m_cmykRow;
    DcStore m_dc;
};

std::uint64_t JpegSource::workBytes(bool dcOnly) const
{
    // Called after the header was read (the only state in which the scan question is allowed).
    auto *cinfo = const_cast<jpeg_decompress_struct *>(&m_cinfo);
    const bool wholeImage = dcOnly || m_cinfo.progressive_mode || jpeg_has_multiple_scans(cinfo);
    std::uint64_t total = std::uint64_t(m_cinfo.image_width) * std::uint64_t(m_cinfo.num_components) * 2 * DCTSIZE;
    for (int ci = 0; ci < m_cinfo.num_components; ++ci) {
        const jpeg_component_info &c = m_cinfo.comp_info[ci];
        const std::uint64_t h = std::uint64_t(std::max(c.h_samp_factor, 1)), v = std::uint64_t(std::max(c.v_samp_factor, 1));
        const std::uint64_t cols = (std::uint64_t(c.width_in_blocks) + h - 1) / h * h;
        const std::uint64_t rows = (std::uint64_t(c.height_in_blocks) + v - 1) / v * v;
        if (dcOnly)
            total += dcStoreBytes(cols, rows, 5 * v);
        else if (wholeImage)
            total += cols * rows * sizeof(JBLOCK);
        else
            total += cols * v * sizeof(JBLOCK);
    }
    return total;
}

bool JpegSource::readDcScans()
{
    // The scan started last is passed over when it carries AC coefficients only.
    auto passOver = [&] {
        m_err.skipping = m_cinfo.Ss > 0;
        if (m_err.skipping)
            skipScanData(&m_cinfo);
    };
    if (!guarded(m_err, passOver))
        return fail(IK5_ERR_DECODE, "damaged or truncated JPEG file");
    for (;;) {
        int status = JPEG_SUSPENDED;
        if (!guarded(m_err, [&] { status = jpeg_consume_input(&m_cinfo); }))
            return fail(IK5_ERR_DECODE, "damaged or truncated JPEG file");
        if (status == JPEG_REACHED_EOI)
            break;
        if (status == JPEG_SUSPENDED)
            return fail(IK5_ERR_DECODE, "truncated JPEG file");
        if (status == JPEG_REACHED_SOS && !guarded(m_err, passOver))
            return fail(IK5_ERR_DECODE, "damaged or truncated JPEG file");
    }
    m_err.skipping = false;
    return true;
}

bool JpegSource::open(const char *path, int scaleDenom, bool keepYcc, bool headerOnly, std::uint64_t workLimit,
                      bool dcAllowed)
{
    m_src.file = std::fopen(path, "rbe");
    if (!m_src.file)
        return fail(IK5_ERR_OPEN, "cannot open JPEG file");
    m_cinfo.err = &m_err.pub;
    if (!guarded(m_err, [&] { jpeg_create_decompress(&m_cinfo); }))
        return fail(IK5_ERR_DECODE, "JPEG decoder");
    m_created = true;
    m_src.rowsDone = &m_rowsDone;
    m_src.pub.init_source = srcInit;
    m_src.pub.fill_input_buffer = srcFill;
    m_src.pub.skip_input_data = srcSkip;
    m_src.pub.resync_to_restart = jpeg_resync_to_restart;
    m_src.pub.term_source = srcTerm;
    m_cinfo.src = &m_src.pub;
    m_progress.progress_monitor = onProgress;
    m_cinfo.progress = &m_progress;

    int header = 0;
    if (!guarded(m_err, [&] { header = jpeg_read_header(&m_cinfo, TRUE); }) || header != JPEG_HEADER_OK)
        return fail(IK5_ERR_OPEN, "not a readable JPEG file");
    if (!sizeAllowed(m_cinfo.image_width, m_cinfo.image_height)) {
        m_dead = true;
        return false;
    }
    m_desc.width = int(m_cinfo.image_width);
    m_desc.height = int(m_cinfo.image_height);
    if (headerOnly)
        return true;

    m_cinfo.scale_num = 1;
    m_cinfo.scale_denom = unsigned(scaleDenom);
    m_cinfo.dct_method = JDCT_ISLOW;
    switch (m_cinfo.jpeg_color_space) {
    case JCS_GRAYSCALE:
        m_cinfo.out_color_space = JCS_GRAYSCALE;
        m_desc.format = IK5_PIXEL_GREY8;
        break;
    case JCS_CMYK:
    case JCS_YCCK:
        m_cinfo.out_color_space = JCS_CMYK;
        m_desc.format = IK5_PIXEL_RGB24;
        m_cmyk = true;
        break;
    case JCS_YCbCr:
        m_cinfo.out_color_space = keepYcc ? JCS_YCbCr : JCS_RGB;
        m_desc.format = IK5_PIXEL_RGB24;
        break;
    default:
        m_cinfo.out_color_space = JCS_RGB;
        m_desc.format = IK5_PIXEL_RGB24;
        break;
    }
    // A progressive picture at 1/8 is made of the blocks' DC values alone: the AC scans are
    // passed over and only the DC values are kept.
    const bool dcOnly = dcAllowed && m_cinfo.progressive_mode && scaleDenom == 8;
    if (workLimit > 0 && workBytes(dcOnly) > workLimit) {
        setError(IK5_ERR_TOO_LARGE, QStringLiteral("decoding the JPEG file would take too much memory"));
        m_dead = true;
        return false;
    }
    if (dcOnly) {
        m_dc.realize = m_cinfo.mem->realize_virt_arrays;
        m_cinfo.client_data = &m_dc;
        m_cinfo.mem->request_virt_barray = dcRequest;
        m_cinfo.mem->realize_virt_arrays = dcRealize;
        m_cinfo.mem->access_virt_barray = dcAccess;
        m_cinfo.buffered_image = TRUE;
        m_cinfo.do_block_smoothing = FALSE;
    }
    if (!guarded(m_err, [&] { jpeg_start_decompress(&m_cinfo); }))
        return fail(IK5_ERR_DECODE, "damaged JPEG file");
    if (dcOnly && !readDcScans())
        return false;
    if (m_cinfo.progressive_mode && !progressionComplete())
        return fail(IK5_ERR_DECODE, "truncated JPEG file (missing scans)");
    if (dcOnly && !guarded(m_err, [&] { jpeg_start_output(&m_cinfo, m_cinfo.input_scan_number); }))
        return fail(IK5_ERR_DECODE, "damaged JPEG file");
    m_desc.width = int(m_cinfo.output_width);
    m_desc.height = int(m_cinfo.output_height);
    if (m_cmyk)
        m_cmykRow.resize(std::size_t(m_desc.width) * 4);
    return true;
}

bool JpegSource::readRow(std::uint8_t *row)
{
    if (m_dead || m_cinfo.output_scanline >= m_cinfo.output_height)
        return false;
    JSAMPROW target = m_cmyk ? m_cmykRow.data() : row;
    JDIMENSION got = 0;
    if (!guarded(m_err, [&] { got = jpeg_read_scanlines(&m_cinfo, &target, 1); }) || got != 1)
        return fail(IK5_ERR_DECODE, "damaged or truncated JPEG file");
    if (m_cinfo.output_scanline >= m_cinfo.output_height)
        m_rowsDone = true;
    if (m_cmyk) {
        // Adobe writes inverted CMYK; libjpeg hands it over as stored.
        const bool inverted = m_cinfo.saw_Adobe_marker;
        for (int x = 0; x < m_desc.width; ++x) {
            int c = m_cmykRow[x * 4], m = m_cmykRow[x * 4 + 1], y = m_cmykRow[x * 4 + 2], k = m_cmykRow[x * 4 + 3];
            if (!inverted) {
                c = 255 - c;
                m = 255 - m;
                y = 255 - y;
                k = 255 - k;
            }
            row[x * 3] = std::uint8_t(c * k / 255);
            row[x * 3 + 1] = std::uint8_t(m * k / 255);
            row[x * 3 + 2] = std::uint8_t(y * k / 255);
        }
    }
    return true;
}

// Hands the compressed bytes to a ByteSink.
struct SinkDest {
    jpeg_destination_mgr pub;
    ByteSink *sink;
    JOCTET buffer[1 << 16];
};

void destInit(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<SinkDest *>(cinfo->dest);
    dest->pub.next_output_byte = dest->buffer;
    dest->pub.free_in_buffer = sizeof dest->buffer;
}

boolean destEmpty(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<SinkDest *>(cinfo->dest);
    if (!dest->sink->write(dest->buffer, sizeof dest->buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
    destInit(cinfo);
    return TRUE;
}

void destTerm(j_compress_ptr cinfo)
{
    auto *dest = reinterpret_cast<SinkDest *>(cinfo->dest);
    const std::size_t used = sizeof dest->buffer - dest->pub.free_in_buffer;
    if (used > 0 && !dest->sink->write(dest->buffer, used))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

struct Compressor {
    jpeg_compress_struct cinfo{};
    ErrorMgr err;
    bool created = false;
    ~Compressor()
    {
        if (created)
            jpeg_destroy_compress(&cinfo);
    }
};

} // namespace

std::unique_ptr<RowSource> openJpeg(const char *path, int scaleDenom, bool keepYcc, bool *isYcc)
{
    if (scaleDenom != 1 && scaleDenom != 2 && scaleDenom != 4 && scaleDenom != 8) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("JPEG scale must be 1, 2, 4 or 8"));
        return nullptr;
    }
    auto source = std::make_unique<JpegSource>();
    if (!source->open(path, scaleDenom, keepYcc, false))
        return nullptr;
    if (isYcc)
        *isYcc = source->ycc();
    return source;
}

std::unique_ptr<RowSource> openJpegThumbnail(const char *path, int scaleDenom, std::uint64_t workLimit)
{
    if (scaleDenom != 1 && scaleDenom != 2 && scaleDenom != 4 && scaleDenom != 8) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("JPEG scale must be 1, 2, 4 or 8"));
        return nullptr;
    }
    auto source = std::make_unique<JpegSource>();
    if (!source->open(path, scaleDenom, false, false, workLimit, true))
        return nullptr;
    return source;
}

bool jpegHeader(const char *path, int *width, int *height, int *components)
{
    JpegSource source;
    if (!source.open(path, 1, false, true))
        return false;
    *width = source.desc().width;
    *height = source.desc().height;
    *components = source.info().num_components;
    return true;
}

bool encodeJpeg(RowSource &source, ByteSink &sink, int quality, int sampling, bool inputYcc)
{
    const ImageDesc &desc = source.desc();
    if (desc.format != IK5_PIXEL_GREY8 && desc.format != IK5_PIXEL_RGB24) {
        setError(IK5_ERR_ARGUMENT, QStringLiteral("JPEG needs grey or RGB rows"));
        return false;
    }
    Compressor c;
    initErrors(c.err);
    c.cinfo.err = &c.err.pub;
    if (!guarded(c.err, [&] { jpeg_create_compress(&c.cinfo); })) {
        setError(IK5_ERR_WRITE, errorText(c.err, "JPEG encoder"));
        return false;
    }
    c.created = true;
    SinkDest dest{};
    dest.sink = &sink;
    dest.pub.init_destination = destInit;
    dest.pub.empty_output_buffer = destEmpty;
    dest.pub.term_destination = destTerm;
    c.cinfo.dest = &dest.pub;
    c.cinfo.image_width = JDIMENSION(desc.width);
    c.cinfo.image_height = JDIMENSION(desc.height);
    const bool grey = desc.format == IK5_PIXEL_GREY8;
    c.cinfo.input_components = grey ? 1 : 3;
    c.cinfo.in_color_space = grey ? JCS_GRAYSCALE : (inputYcc ? JCS_YCbCr : JCS_RGB);
    const int q = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
    const bool started = guarded(c.err, [&] {
        jpeg_set_defaults(&c.cinfo);
        jpeg_set_quality(&c.cinfo, q, TRUE);
        c.cinfo.dct_method = JDCT_ISLOW;
        if (!grey) {
            const int factor = sampling == 1 ? 1 : 2;
            c.cinfo.comp_info[0].h_samp_factor = factor;
            c.cinfo.comp_info[0].v_samp_factor = factor;
        }
        jpeg_start_compress(&c.cinfo, TRUE);
    });
    if (!started) {
        setError(IK5_ERR_WRITE, errorText(c.err, "JPEG encoder"));
        return false;
    }
    // A band of rows per call keeps libjpeg's per-call overhead low.
    constexpr int kBand = 16;
    const std::size_t rowBytes = desc.rowBytes();
    std::vector<std::uint8_t> band(rowBytes * kBand);
    JSAMPROW rows[kBand];
    for (int i = 0; i < kBand; ++i)
        rows[i] = band.data() + rowBytes * std::size_t(i);
    for (int y = 0; y < desc.height;) {
        const int n = std::min(kBand, desc.height - y);
        for (int i = 0; i < n; ++i)
            if (!source.readRow(rows[i]))
                return false;
        if (!guarded(c.err, [&] { jpeg_write_scanlines(&c.cinfo, rows, JDIMENSION(n)); })) {
            setError(IK5_ERR_WRITE, errorText(c.err, "cannot write JPEG"));
            return false;
        }
        y += n;
    }
    if (!guarded(c.err, [&] { jpeg_finish_compress(&c.cinfo); })) {
        setError(IK5_ERR_WRITE, errorText(c.err, "cannot write JPEG"));
        return false;
    }
    return true;
}

} // namespace ik5
