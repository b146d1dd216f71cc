// Objects: names, outers, the root set, weak references, garbage, and
// reflected properties as text.
#include "CoreUObject/Object.h"
#include "CoreUObject/WeakObjectPtr.h"

#include <gtest/gtest.h>

namespace {

// The two registered properties and the static Destroyed counter are what the tests below read:
// the properties as text, and the counter as the number of BeginDestroy calls.
class UTestThing : public UObject
{
    DECLARE_UCLASS(UTestThing, UObject)
public:
    int32 Count = 3;
    bool bFlag = false;
    static int Destroyed;
    void BeginDestroy() override { ++Destroyed; }
};
int UTestThing::Destroyed = 0;
IMPLEMENT_UCLASS(UTestThing, "TestThing", "/Script/EngineTests", [](UClass& Class) {
    Class.AddProperty("Count", &UTestThing::Count, CPF_Edit, "Things", "How many");
    Class.AddProperty("bFlag", &UTestThing::bFlag, CPF_Edit, "Things", "A flag");
})

TEST(Objects, NamesOutersWeakReferencesAndGarbage)
{
    // The counter is static and outlives each test, so it is reset first.
    UTestThing::Destroyed = 0;
    UTestThing* Outer = NewObject<UTestThing>(nullptr, "Outer");
    UTestThing* InnerA = NewObject<UTestThing>(Outer);
    UTestThing* InnerB = NewObject<UTestThing>(Outer);
    EXPECT_EQ(Outer->GetOuter(), GetTransientPackage());
    EXPECT_NE(InnerA->GetName(), InnerB->GetName());
    // The second "Outer" lands in the same transient package, so it must take another name.
    EXPECT_EQ(NewObject<UTestThing>(nullptr, "Outer")->GetName() == "Outer", false); // taken names get a suffix
    EXPECT_TRUE(Outer->IsA<UObject>());
    EXPECT_EQ(Cast<UPackage>(Outer), nullptr);

    TWeakObjectPtr<UTestThing> WeakOuter(Outer);
    TWeakObjectPtr<UTestThing> WeakInner(InnerA);
    Outer->AddToRoot();
    // Rooted yet marked as garbage: the first collection must keep Outer, and so its inner
    // objects.
    Outer->MarkAsGarbage();
    CollectGarbage();
    EXPECT_TRUE(IsValid(InnerA)); // a rooted object survives collection
    // Once unrooted, the still-marked Outer and both inners are gone after the next collection.
    Outer->RemoveFromRoot();
    CollectGarbage();
    EXPECT_EQ(WeakOuter.Get(), nullptr);
    EXPECT_EQ(WeakInner.Get(), nullptr); // inner objects go with their outer
    // Outer, InnerA and InnerB make 3; other unrooted TestThings may add to the count.
    EXPECT_GE(UTestThing::Destroyed, 3);

    // A new object in a reused slot does not revive an old weak reference.
    UTestThing* Fresh = NewObject<UTestThing>();
    EXPECT_EQ(WeakOuter.Get(), nullptr);
    DestroyObject(Fresh);
}

TEST(Objects, ReflectedPropertiesReadAndWriteText)
{
    UTestThing* Thing = NewObject<UTestThing>();
    const FProperty* Count = UTestThing::StaticClass()->FindProperty("Count");
    ASSERT_NE(Count, nullptr);
    EXPECT_EQ(Count->Category, "Things");
    EXPECT_EQ(Count->ExportText(Thing), "3");
    EXPECT_TRUE(Count->ImportText(Thing, "42"));
    EXPECT_EQ(Thing->Count, 42);
    // A partly numeric text is refused whole and leaves Count untouched.
    EXPECT_FALSE(Count->ImportText(Thing, "4x2"));
    EXPECT_EQ(Thing->Count, 42);
    const FProperty* Flag = UTestThing::StaticClass()->FindProperty("bFlag");
    // The bool property accepts "True" with a capital T.
    EXPECT_TRUE(Flag->ImportText(Thing, "True"));
    EXPECT_TRUE(Thing->bFlag);
    EXPECT_EQ(UClass::FindClass("/Script/EngineTests.TestThing"), UTestThing::StaticClass());
    DestroyObject(Thing);
}

} // namespace
