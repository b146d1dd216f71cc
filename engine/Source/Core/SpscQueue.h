#pragma once
// A lock-free single-producer single-consumer queue: one thread enqueues,
// one other thread dequeues. Unbounded, a linked list with a stub node.
#include <atomic>
#include <optional>
#include <utility>

template <typename T>
class TSpscQueue
{
public:
    TSpscQueue() { Head = Tail = new FNode(); }

    ~TSpscQueue()
    {
        while (Tail)
        {
            FNode* Next = Tail->Next.load(std::memory_order_relaxed);
            delete Tail;
            Tail = Next;
        }
    }

    TSpscQueue(const TSpscQueue&) = delete;
    TSpscQueue& operator=(const TSpscQueue&) = delete;

    // Producer side.
    void Enqueue(T Item)
    {
        FNode* Node = new FNode();
        Node->Item = std::move(Item);
        // Release: the item is complete before the node becomes reachable.
        Head->Next.store(Node, std::memory_order_release);
        Head = Node;
    }

    // Consumer side.
    bool Dequeue(T& Out)
    {
        FNode* Next = Tail->Next.load(std::memory_order_acquire);
        if (!Next)
        {
            return false;
        }
        Out = std::move(*Next->Item);
        Next->Item.reset();
        delete Tail;
        Tail = Next;
        return true;
    }

    // Consumer side.
    bool IsEmpty() const { return Tail->Next.load(std::memory_order_acquire) == nullptr; }

private:
    struct FNode
    {
        std::atomic<FNode*> Next{nullptr};
        std::optional<T> Item;
    };
    FNode* Head; // producer's end
    FNode* Tail; // consumer's end: the stub before the oldest item
};
