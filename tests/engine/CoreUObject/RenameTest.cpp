// Moving objects between outers and names.
#include "CoreUObject/Object.h"

#include <gtest/gtest.h>

TEST(ObjectRenameTest, MovesBetweenOutersUnderFreeNamesOnly)
{
    UObject* Job = NewObject<UPackage>(nullptr, "RenameTestJob");
    UObject* Config = NewObject<UPackage>(Job, "Config");
    UObject* Inner = NewObject<UPackage>(Config, "Inner");

    const std::string Unique = MakeUniqueObjectName(GetTransientPackage(), nullptr, "ConfigFromTest");
    EXPECT_EQ(Unique.rfind("ConfigFromTest_", 0), 0u);
    ASSERT_TRUE(Config->Rename(Unique, GetTransientPackage()));
    EXPECT_EQ(Config->GetOuter(), GetTransientPackage());
    EXPECT_EQ(FindObject(GetTransientPackage(), Unique), Config);
    EXPECT_EQ(FindObject(Job, "Config"), nullptr);
    EXPECT_EQ(Inner->GetOuter(), Config); // inner objects travel along

    UObject* Other = NewObject<UPackage>(Job, "Taken");
    EXPECT_FALSE(Config->Rename("Taken", Job));
    EXPECT_FALSE(Config->Rename("Loop", Inner)); // not inside itself
    EXPECT_EQ(Config->GetOuter(), GetTransientPackage());
    EXPECT_TRUE(Other->Rename()); // a fresh unique name in the same outer
    EXPECT_EQ(Other->GetOuter(), Job);
    EXPECT_NE(Other->GetName(), "Taken");

    DestroyObject(Job); // the moved configuration is no longer inside the job
    EXPECT_TRUE(IsValid(Config));
    EXPECT_TRUE(IsValid(Inner));
    DestroyObject(Config);
    EXPECT_FALSE(IsValid(Inner));
}
