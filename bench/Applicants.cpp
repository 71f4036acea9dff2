/*
 * Generates the benchmark's data file from a seed. Word lists are converted to the data file's
 * single-byte code page once, then a record is put together for each row from random picks, and
 * records are gathered in a chunk that is written out when full. One generator feeds the names,
 * addresses and marks, so the order of the draws is part of the result: an added, dropped or moved
 * draw changes the file for the same seed. The shares returned are counted from the rows made, not
 * assumed from the odds.
 */
#include "Applicants.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "ApplicantRecord.h"
#include "CodePage.h"

namespace {

// splitmix64: the same sequence on every compiler and library, unlike the
// standard distributions.
class Random {
public:
    explicit Random(uint64_t seed) : state_(seed) {}
    // Advances the state by a constant step and returns a scrambled copy of it. The sums and
    // products are meant to wrap at 64 bits, which unsigned arithmetic guarantees.
    uint64_t Next() {
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must be positive, since 0 would divide by zero. The remainder is taken
    // unsigned, so the result cannot be negative.
    int Below(int n) { return static_cast<int>(Next() % static_cast<uint64_t>(n)); }
    // The list must not be empty, because its size becomes the divisor in Below.
    template <class T>
    const T& Pick(const std::vector<T>& from) { return from[Below(static_cast<int>(from.size()))]; }

private:
    uint64_t state_;
};

std::vector<AnsiString> AnsiList(std::initializer_list<const char*> utf8) {
    std::vector<AnsiString> out;
    for (const char* s : utf8) out.push_back(Ansi(s));
    return out;
}

// Female forms of the surnames that change with the sex: Петров -> Петрова,
// Лукашевский -> Лукашевская; Шевченко and Мельник stay.
std::string FemaleSurname(const std::string& male) {
    // The size test comes first because the subtraction is unsigned: for "Ли", 4 bytes in UTF-8,
    // and the 8 bytes of "ский" it would wrap round.
    const auto ends = [&](std::string_view tail) {
        return male.size() >= tail.size() && male.compare(male.size() - tail.size(), tail.size(), tail) == 0;
    };
    if (ends("ов") || ends("ев") || ends("ёв") || ends("ин") || ends("ын")) return male + "а";
    // Lengths here are UTF-8 bytes, so "ий" counts as 4: Жуковский is cut to Жуковск and becomes
    // Жуковская.
    if (ends("ский")) return male.substr(0, male.size() - std::string_view("ий").size()) + "ая";
    return male;
}

std::vector<AnsiString> Surnames(bool female) {
    static const char* const male[] = {
        "Иванов", "Петров", "Сидоров", "Кузнецов", "Смирнов", "Ковалёв", "Новиков", "Морозов", "Волков",
        "Лебедев", "Козлов", "Соколов", "Зайцев", "Павлов", "Семёнов", "Голубев", "Виноградов", "Богданов",
        "Воробьёв", "Фёдоров", "Михайлов", "Беляев", "Тарасов", "Белов", "Комаров", "Орлов", "Киселёв",
        "Макаров", "Андреев", "Ковальчук", "Шевченко", "Бондаренко", "Мельник", "Кравченко", "Лукашевич",
        "Жуков", "Ким", "Ли", "Александров", "Константинопольский", "Никитин", "Захаров", "Зуев", "Степанов",
        "Яковлев", "Сорокин", "Сергеев", "Романов", "Борисов", "Королёв", "Герасимов", "Пономарёв", "Григорьев",
        "Лазарев", "Медведев", "Ершов", "Карпов", "Афанасьев", "Власов", "Маслов", "Исаков", "Тихонов", "Аксёнов",
        "Гаврилов", "Родионов", "Котов", "Горбунов", "Кудрявцев", "Быков", "Кулаков", "Гуляев", "Ефимов",
        "Калинин", "Абрамов", "Денисов", "Рыбаков", "Суворов", "Фомин", "Щербаков", "Титов", "Марков",
        "Ильин", "Крылов", "Дмитриев", "Бирюков", "Новицкий", "Высоцкий", "Жуковский", "Лисовский",
        "Ковалевский", "Савицкий", "Янковский", "Климович", "Ярошевич", "Кухаренко", "Юрченко", "Бабич",
        "Гончар", "Шапиро", "Пак"};
    std::vector<AnsiString> out;
    // The female ending is chosen before the conversion, as FemaleSurname compares UTF-8 tails and
    // would not match text in the other code page.
    for (const char* s : male) out.push_back(Ansi(female ? FemaleSurname(s) : std::string(s)));
    return out;
}

// Built once per file, so that the conversions are not repeated for every row.
struct Words {
    std::vector<AnsiString> maleSurnames = Surnames(false);
    std::vector<AnsiString> femaleSurnames = Surnames(true);
    std::vector<AnsiString> maleNames = AnsiList({
        "Александр", "Дмитрий", "Максим", "Сергей", "Андрей", "Алексей", "Артём", "Илья", "Кирилл", "Михаил",
        "Никита", "Матвей", "Роман", "Егор", "Арсений", "Иван", "Денис", "Евгений", "Даниил", "Тимофей",
        "Владислав", "Игорь", "Павел", "Ян", "Олег", "Владимир", "Глеб", "Марк", "Лев", "Степан", "Фёдор",
        "Георгий", "Антон", "Василий", "Виктор", "Николай", "Юрий", "Богдан", "Вадим", "Станислав"});
    std::vector<AnsiString> femaleNames = AnsiList({
        "Анастасия", "Мария", "Анна", "Виктория", "Екатерина", "Наталья", "Дарья", "Алина", "Полина",
        "Елизавета", "Ксения", "Софья", "Юлия", "Ольга", "Татьяна", "Валерия", "Ирина", "Яна", "Ева", "Вера",
        "Алёна", "Арина", "Вероника", "Диана", "Кристина", "Маргарита", "Светлана", "Ульяна", "Карина",
        "Милана", "Надежда", "Людмила", "Олеся", "Александра", "Василиса", "Таисия", "Злата", "Эвелина",
        "Елена", "Марина"});
    std::vector<AnsiString> initials = AnsiList({"А", "Б", "В", "Г", "Д", "Е", "И", "К", "Л", "М", "Н", "О", "П",
                                                 "Р", "С", "Т", "Ф", "Э", "Ю", "Я"});
    // Must not contain kSearchCity: WriteApplicantsFile counts only the rows for which it asked
    // for that city.
    std::vector<AnsiString> otherCities = AnsiList({"Минск", "Гомель", "Брест", "Гродно", "Витебск", "Могилёв",
                                                    "Пинск", "Барановичи", "Бобруйск"});
    std::vector<AnsiString> streets = AnsiList({"Мира", "Ленина", "Советская", "Гагарина", "Пушкина", "Садовая",
                                                "Лесная", "Школьная", "Комсомольская", "Независимости",
                                                "Победы", "Кирова"});
    AnsiString searchCity = Ansi(kSearchCity);
    AnsiString town = Ansi("г. ");
    AnsiString street = Ansi(", ул. ");
    AnsiString shortStreet = Ansi("Мира");
};

// "Кузнецова Дарья В." or, when that is too long, "Константинопольский А. В.".
AnsiString Name(const Words& w, Random& random) {
    const bool female = random.Below(2) == 0;
    const AnsiString& surname = random.Pick(female ? w.femaleSurnames : w.maleSurnames);
    const AnsiString& first = random.Pick(female ? w.femaleNames : w.maleNames);
    const AnsiString& patronymic = random.Pick(w.initials);
    AnsiString name = surname + ' ' + first + ' ' + patronymic + '.';
    if (name.size() <= 19) return name;
    name = surname + ' ' + first;
    if (name.size() <= 19) return name;
    name = surname + ' ' + first.substr(0, 1) + ". " + patronymic + '.';
    if (name.size() <= 19) return name;
    return surname.substr(0, 19);
}

// "г. Лида, ул. Мира, 3", at most 31 bytes.
AnsiString Address(const Words& w, Random& random, bool inSearchCity) {
    const AnsiString& city = inSearchCity ? w.searchCity : random.Pick(w.otherCities);
    // Below(4) is drawn first and picks the range: about a quarter of the houses are numbered 1 to
    // 180, the rest 1 to 40.
    const std::string house = std::to_string(1 + random.Below(random.Below(4) == 0 ? 180 : 40));
    AnsiString address = w.town + city + w.street + random.Pick(w.streets) + ", " + house;
    // The short street needs no second test: with Барановичи, the longest city, and a three-digit
    // house it comes to 28 bytes.
    if (address.size() > 31) address = w.town + city + w.street + w.shortStreet + ", " + house;
    return address;
}

}  // namespace

ApplicantMix WriteApplicantsFile(const std::string& path, int count, bool averagesComputed, uint64_t seed) {
    using R = ApplicantRecord;
    const Words words;
    Random random(seed);
    // The file is closed on every way out, including the throws below.
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "wb"), &std::fclose);
    if (!file) throw std::runtime_error("cannot write " + path);

    constexpr int kChunk = 4096;
    std::vector<unsigned char> chunk;
    chunk.reserve(size_t(kChunk) * R::Size);
    int inCity = 0, reaching = 0;
    for (int i = 1; i <= count; ++i) {
        R r;
        const bool city = random.Below(10) == 0;
        inCity += city;
        r.SetInt(R::NumberOffset, i);
        (void)r.SetText(R::NameOffset, R::NameWidth, Name(words, random));
        (void)r.SetText(R::AddressOffset, R::AddressWidth, Address(words, random, city));
        // Marks run from 2 to 10. Declarators are evaluated from left to right, so the three draws
        // keep a fixed order, which function arguments would not guarantee.
        const int math = 2 + random.Below(9), physics = 2 + random.Below(9), language = 2 + random.Below(9);
        r.SetInt(R::MathOffset, math);
        r.SetInt(R::PhysicsOffset, physics);
        r.SetInt(R::LanguageOffset, language);
        // A certificate average from 4,00 to 10,00 with two decimals.
        const float certificate = static_cast<float>(400 + random.Below(601)) / 100.0f;
        // The division is between ints: marks 7, 6 and 6 give 6.0. The test below thus comes down
        // to a sum of at least 18, the middle of the range 6 to 30.
        const float exam = static_cast<float>((math + physics + language) / 3);
        // Counted from the marks even when the averages are written as 0. The 6.0 has to change
        // together with kExamThreshold.
        reaching += exam >= 6.0f;
        r.SetReal(R::CertificateOffset, certificate);
        r.SetReal(R::ExamAverageOffset, averagesComputed ? exam : 0.0f);
        r.SetReal(R::OverallAverageOffset, averagesComputed ? (certificate + exam) * 0.5f : 0.0f);
        chunk.insert(chunk.end(), r.bytes.begin(), r.bytes.end());
        // The last record sends out what is left: with room for exactly 4096 records, 10000 rows
        // go out as 4096, 4096 and 1808. Clearing keeps the memory for the next chunk.
        if (chunk.size() == chunk.capacity() || i == count) {
            if (std::fwrite(chunk.data(), 1, chunk.size(), file.get()) != chunk.size())
                throw std::runtime_error("cannot write " + path);
            chunk.clear();
        }
    }
    // Pushes out what stdio still buffers while a failure can be reported; the result of the
    // closing fclose is not looked at.
    if (std::fflush(file.get()) != 0) throw std::runtime_error("cannot write " + path);
    // With no rows the file is empty and both shares are 0, not a division by zero.
    return {count ? double(inCity) / count : 0, count ? double(reaching) / count : 0};
}
