// The layer table of one drawing: at most 500 layers, each a name (CP932 bytes) and an on/off
// byte, kept in the order added, read from and written to the drawing file as one layer block.
#pragma once

#include "LayerApi.h"

#include <cstddef>

class CFile;

// A drawing's ordered layer table. Indexes are 0-based; results are 1 done, 0 not done.
class LAYER_API VCadLayer {
public:
    static constexpr int MaxLayers = 500;
    // Longest name a layer holds, in bytes; longer names are cut on a character boundary.
    static constexpr int MaxNameBytes = 256;
    // Room a caller of GetLayerName(int, char*) provides.
    static constexpr int NameBufferSize = MaxNameBytes + 1;

    VCadLayer();
    VCadLayer(const VCadLayer &other);
    VCadLayer &operator=(const VCadLayer &other);
    virtual ~VCadLayer();

    int GetLayerNum() const;
    // Writes "" to out, then the name with its terminating zero; out must have room for
    // NameBufferSize bytes. 0 for an index outside the table or a null out.
    int GetLayerName(int index, char *out) const;
    // The same into a buffer of outSize bytes; the name is cut on a character boundary to fit.
    int GetLayerName(int index, char *out, std::size_t outSize) const;
    // Replaces the name; ignored outside the table.
    void SetLayerName(int index, const char *name);
    // Stores the on/off byte in out; 0 (out unchanged) outside the table.
    int GetLayerSw(int index, unsigned char *out) const;
    // Replaces the on/off byte; ignored outside the table.
    void SetLayerSw(int index, unsigned char value);
    // Appends a layer and gives its index; a full table is unchanged and gives 0.
    int AddLayer(const char *name, unsigned char value);
    // Index of the first layer whose name is exactly equal; else with add == 1 the result of
    // AddLayer, otherwise -1.
    int GetLayer(const char *name, unsigned char value, int add);
    // Removes a layer and moves the later ones down; 0 outside the table.
    int DelLayer(int index);
    int ClearAll();
    // Reads a layer block (current or legacy form); 0 for a missing file, a short or malformed
    // block or a file error, with the layers read so far kept.
    int Read(CFile *file);
    // Writes the block in the current form; 0 for a missing file or a failed write.
    int Write(CFile *file) const;
    // Maps each layer of other to an index of this table (found or added); map has room for
    // other's count. A layer that finds no room maps to 0.
    int JoinLayer(const VCadLayer *other, int *map);

private:
    int m_count;
    char (*m_names)[NameBufferSize];
    unsigned char *m_switches;
};
