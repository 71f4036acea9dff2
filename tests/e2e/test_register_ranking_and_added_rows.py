"""One clerk ranks the register's rows while another, who opened it through
Файл → Открыть, adds two; the adder saves first, then the ranker. No row is
lost: the register holds the ranked order, the added rows after it."""
from kvorlin_e2e import settle
from register_cluster import expect_register, expect_rows, opened, register_session, row, rows_of, save, shown_rows

ROWS = [("Иванова", "Минск", 5, 6, 7, 6.0),    # overall 6,00
        ("Петрова", "Гродно", 9, 9, 9, 9.5),   # 9,25
        ("Сидоров", "Брест", 7, 7, 7, 8.0),    # 7,50
        ("Козлов", "Витебск", 4, 4, 4, 5.0)]   # 4,50
RANKED = [ROWS[1], ROWS[2], ROWS[0], ROWS[3]]
ADDED = [("Новикова", "Орша", 8, 8, 8, 8.0), ("Орлов", "Лида", 6, 6, 6, 6.5)]


def type_applicant(program, number, applicant):
    program.activate()
    program.menu("Таблица", "Добавить строку")
    program.type_row(number, [f"{v:.2f}".replace(".", ",") if isinstance(v, float) else str(v) for v in applicant])


def test(clerks):
    cluster = clerks.cluster
    cluster.create_table(ROWS)
    ranker = clerks.start()
    opened(ranker)
    adder = clerks.start(arguments=[])
    adder.activate()
    adder.menu("Файл", "Открыть")
    adder.answer_file_dialog(clerks.register)
    opened(adder)
    expect_rows(adder, rows_of(ROWS))

    ranker.activate()
    ranker.menu("Обработка", "Сортировка по общему ср. баллу")
    ranked = [row(n, a) for n, a in zip([2, 3, 1, 4], RANKED)]
    expect_rows(ranker, ranked)
    for k, applicant in enumerate(ADDED, start=5):
        type_applicant(adder, k, applicant)
    typed = settle(lambda: [r[:7] for r in shown_rows(adder)], [r[:7] for r in rows_of(ROWS + ADDED)])
    assert typed == [r[:7] for r in rows_of(ROWS + ADDED)], typed

    assert save(adder, clerks.register) is None
    expect_register(cluster, rows_of(ROWS + ADDED))
    expect_rows(adder, rows_of(ROWS + ADDED))
    expect_rows(ranker, ranked)

    assert save(ranker, clerks.register) is None
    after = ranked + [row(k, a) for k, a in enumerate(ADDED, start=5)]
    expect_register(cluster, after)
    expect_rows(ranker, after)
    # Moving rows is no change of theirs: each is still the version it was added as.
    assert set(cluster.versions().values()) == {1}, cluster.versions()


register_session(test)
