#pragma once
// The setting class of each knob group, and the targets the knob table's rows
// are written with. A target takes its group from the class of what it
// writes, so a row cannot name one group and write into another's setting;
// the group's applier checks a setting's class before calling the writer.
#include "MovieRenderPipeline/MoviePipelineEngineSettings.h"
#include "VeltrinCustomDeferredPass.h"
#include "VeltrinCustomRenderSettings.h"
#include "VeltrinKnobTable.h"

#include <type_traits>

template <typename SettingType>
inline constexpr EKnobSettingGroup KnobGroupOf = EKnobSettingGroup::None;
template <>
inline constexpr EKnobSettingGroup KnobGroupOf<UMoviePipelineAntiAliasingSetting> = EKnobSettingGroup::AntiAliasing;
template <>
inline constexpr EKnobSettingGroup KnobGroupOf<UMoviePipelineCameraSetting> = EKnobSettingGroup::Camera;
template <>
inline constexpr EKnobSettingGroup KnobGroupOf<UMoviePipelineColorSetting> = EKnobSettingGroup::Color;
template <>
inline constexpr EKnobSettingGroup KnobGroupOf<UVeltrinCustomDeferredPass> = EKnobSettingGroup::DeferredPass;
template <>
inline constexpr EKnobSettingGroup KnobGroupOf<UMoviePipelineGameOverrideSetting> = EKnobSettingGroup::GameOverride;
template <>
inline constexpr EKnobSettingGroup KnobGroupOf<UMoviePipelineHighResSetting> = EKnobSettingGroup::HighRes;
template <>
inline constexpr EKnobSettingGroup KnobGroupOf<UMotionBlurSetting> = EKnobSettingGroup::MotionBlur;

namespace VeltrinKnobTargets {

template <typename>
struct TMemberOf;
template <typename ClassType, typename FieldType>
struct TMemberOf<FieldType ClassType::*>
{
    using Class = ClassType;
    using Field = FieldType;
};

template <auto Member>
using TClassOf = typename TMemberOf<decltype(Member)>::Class;
template <auto Member>
using TFieldOf = typename TMemberOf<decltype(Member)>::Field;

// The value field a member of this type is written from.
template <typename FieldType>
constexpr EKnobReads ReadsFor()
{
    if constexpr (std::is_same_v<FieldType, bool>)
    {
        return EKnobReads::Boolean;
    }
    else if constexpr (std::is_integral_v<FieldType> || std::is_enum_v<FieldType>)
    {
        return EKnobReads::Integer;
    }
    else
    {
        static_assert(std::is_floating_point_v<FieldType>);
        return EKnobReads::Float;
    }
}

template <typename SettingType, auto Member>
void WriteMember(UMoviePipelineSetting& Setting, const orsem::KnobAttribute& Knob)
{
    auto& Field = static_cast<SettingType&>(Setting).*Member;
    if constexpr (ReadsFor<TFieldOf<Member>>() == EKnobReads::Boolean)
    {
        Field = Knob.boolean_value();
    }
    else if constexpr (ReadsFor<TFieldOf<Member>>() == EKnobReads::Integer)
    {
        Field = Knob.integer_value();
    }
    else
    {
        Field = Knob.float_value();
    }
}

// An option index outside the options keeps the setting's value.
template <auto Member, TFieldOf<Member>... Values>
void WriteOption(UMoviePipelineSetting& Setting, const orsem::KnobAttribute& Knob)
{
    constexpr TFieldOf<Member> Options[] = {Values...};
    const int32 Index = Knob.integer_value();
    if (Index >= 0 && Index < static_cast<int32>(std::size(Options)))
    {
        static_cast<TClassOf<Member>&>(Setting).*Member = Options[Index];
    }
}

template <typename SettingType, void (*Write)(SettingType&, const orsem::KnobAttribute&)>
void WriteWith(UMoviePipelineSetting& Setting, const orsem::KnobAttribute& Knob)
{
    Write(static_cast<SettingType&>(Setting), Knob);
}

} // namespace VeltrinKnobTargets

// A member set to the knob's value, read from the field the member's type
// calls for. A member the group's class inherits names that class.
template <auto Member, typename SettingType = VeltrinKnobTargets::TClassOf<Member>>
requires std::is_base_of_v<VeltrinKnobTargets::TClassOf<Member>, SettingType>
inline constexpr FKnobTarget WritesMember = {KnobGroupOf<SettingType>,
    &VeltrinKnobTargets::WriteMember<SettingType, Member>,
    VeltrinKnobTargets::ReadsFor<VeltrinKnobTargets::TFieldOf<Member>>()};

// A member set to the value at the knob's option index.
template <auto Member, VeltrinKnobTargets::TFieldOf<Member>... Values>
inline constexpr FKnobTarget WritesOption = {KnobGroupOf<VeltrinKnobTargets::TClassOf<Member>>,
    &VeltrinKnobTargets::WriteOption<Member, Values...>, EKnobReads::Integer};

// A function of the group's setting that reads the given field.
template <typename SettingType, void (*Write)(SettingType&, const orsem::KnobAttribute&), EKnobReads Reads>
inline constexpr FKnobTarget WritesWith = {
    KnobGroupOf<SettingType>, &VeltrinKnobTargets::WriteWith<SettingType, Write>, Reads};

// A knob of the group that nothing applies.
template <typename SettingType>
inline constexpr FKnobTarget AppliedByNobody = {KnobGroupOf<SettingType>, nullptr, EKnobReads::Nothing};
