// Lending an object to another thread for a while without giving it away.
// BExclusiveBorrow owns the object; BBorrow is the one borrower it may have at a
// time. A shared admin block keeps two atomic bits, "the owner still exists" and
// "the object is lent", and whichever side lets go last deletes the object.
#pragma once

#include "ErrorsExt.h"

#include <Support/SupportDefs.h>

#include <atomic>
#include <cstddef>
#include <string>
#include <typeinfo>
#include <utility>

class BDataIO;
class BPositionIO;
class BMallocIO;
class BMemoryIO;
class BFile;

namespace BPrivate {
namespace Network {

// Thrown when the rules of lending are broken: a second borrow of a lent object,
// or the owner reaching for an object that is lent (or that it does not have).
class BBorrowError : public BError {
public:
	BBorrowError(const char* origin);
	BBorrowError(const BBorrowError& other);
	BBorrowError(BBorrowError&& other) noexcept;
	~BBorrowError() noexcept override;

	BBorrowError& operator=(const BBorrowError& other);
	BBorrowError& operator=(BBorrowError&& other) noexcept;

	const char* Message() const noexcept override;
};


// The name a type is given in the origin text of the access operators. The types
// listed here have a fixed one; any other type is named by its demangled name, in
// the form the compiler's signatures use ("Point", "Geometry::Point",
// "{anonymous}::Local"). A program may add its own.
template<typename T>
struct borrow_type_name {
	static constexpr const char* value = nullptr;
};

template<> struct borrow_type_name<BDataIO> { static constexpr const char* value = "BDataIO"; };
template<> struct borrow_type_name<BPositionIO> {
	static constexpr const char* value = "BPositionIO";
};
template<> struct borrow_type_name<BMallocIO> { static constexpr const char* value = "BMallocIO"; };
template<> struct borrow_type_name<BMemoryIO> { static constexpr const char* value = "BMemoryIO"; };
template<> struct borrow_type_name<BFile> { static constexpr const char* value = "BFile"; };


// The shared block. Bit 0 of `flags`: the owner still holds the object; bit 1:
// the object is lent. Every change is one atomic read-modify-write, and the side
// that finds the other bit already clear runs Cleanup(), so that happens once.
class BorrowAdmin {
public:
	static constexpr uint8 kOwned = 1;
	static constexpr uint8 kBorrowed = 2;

	BorrowAdmin() noexcept
		:
		flags(kOwned)
	{
	}

	BorrowAdmin(const BorrowAdmin&) = delete;
	BorrowAdmin& operator=(const BorrowAdmin&) = delete;

	virtual ~BorrowAdmin() noexcept = default;

	virtual void Cleanup() noexcept {}
	virtual void ReleasePointer() noexcept {}

	void Borrow()
	{
		uint8 previous = flags.fetch_or(kBorrowed, std::memory_order_seq_cst);
		if ((previous & kBorrowed) != 0)
			throw BBorrowError("void BPrivate::Network::BorrowAdmin::Borrow()");
	}

	// After Return() or Forfeit() the caller must not touch the block again: the
	// other side may have deleted it already.
	void Return() noexcept
	{
		uint8 previous = flags.fetch_and(static_cast<uint8>(~kBorrowed), std::memory_order_seq_cst);
		if ((previous & kOwned) == 0)
			Cleanup();
	}

	void Forfeit() noexcept
	{
		uint8 previous = flags.fetch_and(static_cast<uint8>(~kOwned), std::memory_order_seq_cst);
		if ((previous & kBorrowed) == 0)
			Cleanup();
	}

	bool IsBorrowed() const noexcept
	{
		return (flags.load(std::memory_order_seq_cst) & kBorrowed) != 0;
	}

	std::atomic<uint8> flags;
};


// The admin block that owns an object of type T.
template<typename T>
class BorrowPointer : public BorrowAdmin {
public:
	explicit BorrowPointer(T* object) noexcept
		:
		fObject(object)
	{
	}

	~BorrowPointer() noexcept override
	{
		delete fObject;
	}

	void Cleanup() noexcept override
	{
		delete this;
	}

	void ReleasePointer() noexcept override
	{
		fObject = nullptr;
	}

private:
	T* fObject;
};


// The demangled name of a type, with "{anonymous}" for an anonymous namespace.
std::string borrow_demangled_type_name(const std::type_info& type);


template<typename T>
std::string
borrow_type_text()
{
	if (borrow_type_name<T>::value != nullptr)
		return borrow_type_name<T>::value;
	return borrow_demangled_type_name(typeid(T));
}


// The origin text of an access operator: its signature and the type it was
// instantiated for.
inline std::string
borrow_operator_origin(const char* signature, const std::string& typeName)
{
	std::string origin(signature);
	origin += " [with T = ";
	origin += typeName;
	origin += "]";
	return origin;
}


template<typename T> class BBorrow;


// The owner. While the object is lent, operator-> refuses access; destroying the
// owner while the object is lent leaves its deletion to the borrower.
template<typename T>
class BExclusiveBorrow {
public:
	BExclusiveBorrow() noexcept = default;

	BExclusiveBorrow(std::nullptr_t) noexcept {}

	// Takes ownership of `object`. Should the admin block not be created, the
	// object is deleted before the allocation failure goes on.
	BExclusiveBorrow(T* object)
	{
		try {
			fAdmin = new BorrowPointer<T>(object);
		} catch (...) {
			delete object;
			throw;
		}
		fObject = object;
	}

	BExclusiveBorrow(const BExclusiveBorrow&) = delete;

	BExclusiveBorrow(BExclusiveBorrow&& other) noexcept
		:
		fObject(std::exchange(other.fObject, nullptr)),
		fAdmin(std::exchange(other.fAdmin, nullptr))
	{
	}

	~BExclusiveBorrow() noexcept
	{
		if (fAdmin != nullptr)
			fAdmin->Forfeit();
	}

	BExclusiveBorrow& operator=(const BExclusiveBorrow&) = delete;

	// Gives up the object held so far (assigning nullptr does only that), then
	// takes over the other's.
	BExclusiveBorrow& operator=(BExclusiveBorrow&& other) noexcept
	{
		if (this == &other)
			return *this;
		if (fAdmin != nullptr)
			fAdmin->Forfeit();
		fObject = std::exchange(other.fObject, nullptr);
		fAdmin = std::exchange(other.fAdmin, nullptr);
		return *this;
	}

	// Says whether there is an object, not whether it may be reached now.
	bool HasValue() const noexcept
	{
		return fObject != nullptr;
	}

	T* operator->() const
	{
		if (fAdmin == nullptr || fAdmin->IsBorrowed()) {
			throw BBorrowError(borrow_operator_origin(
				"T* BPrivate::Network::BExclusiveBorrow<T>::operator->() const",
				borrow_type_text<T>()).c_str());
		}
		return fObject;
	}

private:
	template<typename P> friend class BBorrow;

	T* fObject = nullptr;
	BorrowAdmin* fAdmin = nullptr;
};


// The borrower. It reaches the object until it is destroyed or calls Return();
// then the owner may reach it again, or, when the owner is gone, it is deleted.
template<typename T>
class BBorrow {
public:
	BBorrow() noexcept = default;

	BBorrow(std::nullptr_t) noexcept {}

	// Lends the owner's object. Throws BBorrowError when it is lent already, or
	// when the owner has nothing to lend; the owner is unchanged then.
	template<typename P>
	BBorrow(BExclusiveBorrow<P>& owner)
	{
		if (owner.fAdmin == nullptr)
			throw BBorrowError("void BPrivate::Network::BorrowAdmin::Borrow()");
		owner.fAdmin->Borrow();
		fObject = owner.fObject;
		fAdmin = owner.fAdmin;
	}

	BBorrow(const BBorrow&) = delete;

	BBorrow(BBorrow&& other) noexcept
		:
		fObject(std::exchange(other.fObject, nullptr)),
		fAdmin(std::exchange(other.fAdmin, nullptr))
	{
	}

	~BBorrow() noexcept
	{
		Return();
	}

	BBorrow& operator=(const BBorrow&) = delete;

	BBorrow& operator=(BBorrow&& other) noexcept
	{
		if (this == &other)
			return *this;
		Return();
		fObject = std::exchange(other.fObject, nullptr);
		fAdmin = std::exchange(other.fAdmin, nullptr);
		return *this;
	}

	bool HasValue() const noexcept
	{
		return fObject != nullptr;
	}

	// The object, or null for an empty borrow.
	T* Get() const noexcept
	{
		return fObject;
	}

	T* operator->() const
	{
		if (fObject == nullptr) {
			throw BBorrowError(borrow_operator_origin(
				"T* BPrivate::Network::BBorrow<T>::operator->() const",
				borrow_type_text<T>()).c_str());
		}
		return fObject;
	}

	// Gives the object back before the borrow itself goes, exactly as the
	// destructor would; the borrow is empty afterwards.
	void Return() noexcept
	{
		BorrowAdmin* admin = std::exchange(fAdmin, nullptr);
		fObject = nullptr;
		if (admin != nullptr)
			admin->Return();
	}

private:
	T* fObject = nullptr;
	BorrowAdmin* fAdmin = nullptr;
};


// Creates a T from the arguments and returns the owner of it.
template<typename T, typename... Args>
BExclusiveBorrow<T>
make_exclusive_borrow(Args&&... args)
{
	return BExclusiveBorrow<T>(new T(std::forward<Args>(args)...));
}

} // namespace Network
} // namespace BPrivate
