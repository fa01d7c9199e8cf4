// The host's allocator. Blocks handed to the host come from here and belong to the host.
#pragma once

class IMemoryManager {
public:
    virtual ~IMemoryManager() {}
    // Fills *pMemory with a block of ulCountByte bytes, or leaves it null.
    virtual bool AllocMemory(void** pMemory, unsigned long ulCountByte) = 0;
    virtual void FreeMemory(void** pMemory) = 0;
};
