#include "VeltrinRequestArena.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace {

using google::protobuf::Descriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::internal::WireFormatLite;
using google::protobuf::io::CodedInputStream;

// The parser's own recursion limit: it stops deeper than this, so does the walk.
constexpr int MaxDepth = 100;
// Rough sizes of what a parse creates, close enough to bound it.
constexpr int64 ObjectBase = 32;   // a message object without its fields
constexpr int64 FieldSlot = 8;     // each declared field of a message object
constexpr int64 RepeatedSlot = 16; // an element's pointer, with the array's growth
constexpr int64 ScalarElement = 8; // a repeated number, with the array's growth
constexpr int64 StringObject = 32; // a string object besides its characters
constexpr int64 UnknownField = 24; // an unknown field's entry

int64 ObjectCost(const Descriptor* Type)
{
    return ObjectBase + FieldSlot * Type->field_count();
}

bool IsText(const FieldDescriptor* Field)
{
    return Field->type() == FieldDescriptor::TYPE_STRING || Field->type() == FieldDescriptor::TYPE_BYTES;
}

bool IsMessage(const FieldDescriptor* Field)
{
    return Field->type() == FieldDescriptor::TYPE_MESSAGE || Field->type() == FieldDescriptor::TYPE_GROUP;
}

// Walks the fields of one message (Type null: an unknown group) up to the end
// of the current limit, or up to EndGroupTag for a group. False where the
// parser would stop.
bool Walk(CodedInputStream& In, const Descriptor* Type, int Depth, uint32 EndGroupTag, int64& Cost)
{
    for (;;)
    {
        const uint32 Tag = In.ReadTag();
        if (Tag == 0)
        {
            return EndGroupTag == 0;
        }
        const int Number = WireFormatLite::GetTagFieldNumber(Tag);
        const FieldDescriptor* Field = Type ? Type->FindFieldByNumber(Number) : nullptr;
        const bool bRepeated = Field && Field->is_repeated();
        switch (WireFormatLite::GetTagWireType(Tag))
        {
        case WireFormatLite::WIRETYPE_VARINT:
        {
            uint64 Value;
            if (!In.ReadVarint64(&Value)) return false;
            Cost += Field ? (bRepeated ? ScalarElement : 0) : UnknownField;
            break;
        }
        case WireFormatLite::WIRETYPE_FIXED64:
        {
            uint64 Value;
            if (!In.ReadLittleEndian64(&Value)) return false;
            Cost += Field ? (bRepeated ? ScalarElement : 0) : UnknownField;
            break;
        }
        case WireFormatLite::WIRETYPE_FIXED32:
        {
            uint32 Value;
            if (!In.ReadLittleEndian32(&Value)) return false;
            Cost += Field ? (bRepeated ? ScalarElement : 0) : UnknownField;
            break;
        }
        case WireFormatLite::WIRETYPE_LENGTH_DELIMITED:
        {
            uint32 Length;
            if (!In.ReadVarint32(&Length)) return false;
            if (Field && IsMessage(Field))
            {
                if (Depth + 1 > MaxDepth) return false;
                Cost += ObjectCost(Field->message_type()) + (bRepeated ? RepeatedSlot : 0);
                const CodedInputStream::Limit Limit = In.PushLimit(static_cast<int>(Length));
                if (!Walk(In, Field->message_type(), Depth + 1, 0, Cost) || In.BytesUntilLimit() != 0) return false;
                In.PopLimit(Limit);
                break;
            }
            if (Field && IsText(Field))
            {
                Cost += StringObject + Length + (bRepeated ? RepeatedSlot : 0);
            }
            else if (Field)
            {
                Cost += static_cast<int64>(Length) * ScalarElement; // packed numbers: at most one per byte
            }
            else
            {
                Cost += UnknownField + StringObject + Length;
            }
            if (!In.Skip(static_cast<int>(Length))) return false;
            break;
        }
        case WireFormatLite::WIRETYPE_START_GROUP:
        {
            if (Depth + 1 > MaxDepth) return false;
            const Descriptor* GroupType = Field && IsMessage(Field) ? Field->message_type() : nullptr;
            Cost += GroupType ? ObjectCost(GroupType) : UnknownField + ObjectBase;
            const uint32 End = WireFormatLite::MakeTag(Number, WireFormatLite::WIRETYPE_END_GROUP);
            if (!Walk(In, GroupType, Depth + 1, End, Cost)) return false;
            break;
        }
        case WireFormatLite::WIRETYPE_END_GROUP: return Tag == EndGroupTag;
        default: return false;
        }
    }
}

// Arena blocks of a large request get mappings of their own, so that ending
// the request returns them to the system whatever the allocator would keep.
constexpr size_t MappedBlockFrom = 256 * 1024;

// The arena takes a block for granted: a failure is thrown, and the worker
// catches it.
void* AllocateBlock(size_t Size)
{
    void* Block = nullptr;
    if (Size < MappedBlockFrom)
    {
        Block = std::malloc(Size);
    }
    else if (void* Mapped = ::mmap(nullptr, Size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             Mapped != MAP_FAILED)
    {
        Block = Mapped;
    }
    if (!Block)
    {
        throw std::bad_alloc();
    }
    return Block;
}

void FreeBlock(void* Block, size_t Size)
{
    if (Size < MappedBlockFrom)
    {
        std::free(Block);
    }
    else
    {
        ::munmap(Block, Size);
    }
}

google::protobuf::ArenaOptions RequestArenaOptions()
{
    google::protobuf::ArenaOptions Options;
    Options.start_block_size = 4096;
    Options.max_block_size = 1024 * 1024;
    Options.block_alloc = &AllocateBlock;
    Options.block_dealloc = &FreeBlock;
    return Options;
}

} // namespace

int64 EstimateRequestParseCost(const uint8* Body, int64 Size)
{
    CodedInputStream In(Body, static_cast<int>(Size));
    int64 Cost = ObjectCost(orsem::RequestWrapper::descriptor());
    Walk(In, orsem::RequestWrapper::descriptor(), 0, 0, Cost);
    return Cost;
}

FParsedRequest::FParsedRequest(FBudgetCharge InCharge)
    : Charge(std::move(InCharge)), Arena(RequestArenaOptions()),
      Request(google::protobuf::Arena::CreateMessage<orsem::RequestWrapper>(&Arena))
{}

void FParsedRequest::Parse(const uint8* Body, int64 Size)
{
    Request->ParsePartialFromArray(Body, static_cast<int>(Size));
}
